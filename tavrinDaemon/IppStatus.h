#pragma once

#include <cstdint>

namespace tavrin {

/// The IPP status codes the daemon answers with, in one place for the operations, the jobs and the
/// connection.
class IppStatus {
public:
    static constexpr std::int16_t kOk = 0x0000;                     // successful-ok
    static constexpr std::int16_t kBadRequest = 0x0400;             // client-error-bad-request
    static constexpr std::int16_t kRequestEntityTooLarge = 0x0408;  // client-error-request-entity-too-large
    static constexpr std::int16_t kAttributesNotSupported =
        0x040B;  // client-error-attributes-or-values-not-supported
    static constexpr std::int16_t kDocumentFormatError = 0x0411;  // client-error-document-format-error
    static constexpr std::int16_t kInternalError = 0x0500;        // server-error-internal-error
    static constexpr std::int16_t kDeviceError = 0x0504;          // server-error-device-error
    static constexpr std::int16_t kBusy = 0x0507;                 // server-error-busy
};

}  // namespace tavrin
