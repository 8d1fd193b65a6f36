#include "urftopdf/ConversionAborted.h"

#include <cerrno>
#include <cstring>

namespace tavrin {

ConversionAborted::ConversionAborted(UrfStatus status, const char* message, int error)
    : status_(status), message_(message) {
    char text[256];
    reason_ = strerror_r(error, text, sizeof text);
}

// errno is read where the conversion fails: whatever runs while it unwinds may change it.

void ConversionAborted::die(const char* message) {
    throw ConversionAborted(UrfStatus::kBadDocument, message, errno);
}

void ConversionAborted::tooLarge(const char* message) {
    throw ConversionAborted(UrfStatus::kDocumentTooLarge, message, EFBIG);
}

void ConversionAborted::outputFailed(const char* message) {
    throw ConversionAborted(UrfStatus::kOutputFailed, message, errno);
}

}  // namespace tavrin
