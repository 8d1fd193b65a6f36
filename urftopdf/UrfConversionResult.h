#pragma once

#include <string>

namespace tavrin {

/// How a conversion ended.
enum class UrfStatus {
    kConverted = 0,
    /// The document cannot be converted: unreadable, malformed, or of a kind the converter does not
    /// take (also the answer for an unexpected library error).
    kBadDocument = 1,
    /// The document asks for more than the converter's limits allow (UrfLimits).
    kDocumentTooLarge = 2,
    /// The conversion's files failed it, whatever the document holds: the URF file could not be
    /// opened, the PDF not created or written (a folder removed, a full disk).
    kOutputFailed = 3,
};

/// What a conversion (or a check of a document's limits) answers.
struct UrfConversionResult {
    UrfStatus status = UrfStatus::kConverted;
    /// Why it failed, as the "CRIT: (urftopdf) die(<message>) [...]" line says it; empty on success.
    std::string message;
    /// The system's text for errno where it failed, as the same line gives it ("No space left on
    /// device" for a full disk); telling only for kOutputFailed.
    std::string reason;

    bool converted() const { return status == UrfStatus::kConverted; }
};

}  // namespace tavrin
