#pragma once

#include <string>

#include "urftopdf/UrfConversionResult.h"

namespace tavrin {

/// Inside the converter only: ends a conversion from wherever it fails, unwinding back to the entry
/// of UrfConverter, which reports it once and answers it as a UrfConversionResult. Not derived from
/// std::exception, so that it passes through the converter's own handlers for library errors, each of
/// which rethrows it first.
class ConversionAborted {
public:
    /// The document cannot be converted (UrfStatus::kBadDocument); also memory running out, which
    /// callers have always been told as they are told of a bad document.
    [[noreturn]] static void die(const char* message);
    /// The document is beyond the limits (UrfStatus::kDocumentTooLarge); its reason is EFBIG's text.
    [[noreturn]] static void tooLarge(const char* message);
    /// The conversion's files failed it (UrfStatus::kOutputFailed).
    [[noreturn]] static void outputFailed(const char* message);

    UrfStatus status() const { return status_; }
    const std::string& message() const { return message_; }
    /// The system's text for errno where the conversion failed.
    const std::string& reason() const { return reason_; }

private:
    ConversionAborted(UrfStatus status, const char* message, int error);

    UrfStatus status_;
    std::string message_;
    std::string reason_;
};

}  // namespace tavrin
