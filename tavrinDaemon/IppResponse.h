#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

#include "tavrinDaemon/IppAttribute.h"

namespace tavrin {

/// One IPP response before encoding: header fields and six attribute lists, list n written under
/// the delimiter byte n. The encoder adds nothing of its own: the response holds exactly the
/// attributes its builder added.
class IppResponse {
public:
    static constexpr int kGroupCount = 6;
    using Groups = std::array<IppAttributeList, kGroupCount>;

    /// Six empty lists; version, status and request-id are 0 until set.
    IppResponse();

    std::int16_t version() const { return version_; }
    void setVersion(std::int16_t version) { version_ = version; }

    std::int16_t statusCode() const { return statusCode_; }
    void setStatusCode(std::int16_t statusCode) { statusCode_ = statusCode; }

    std::int32_t requestId() const { return requestId_; }
    void setRequestId(std::int32_t requestId) { requestId_ = requestId; }

    const Groups& attributeGroups() const { return attributeGroups_; }

    /// Appends `attribute` to list `group` (0 to 5; anything else is a programming error and
    /// throws std::out_of_range).
    void addAttribute(std::shared_ptr<IppAttribute> attribute, std::int32_t group);

    /// The encoded response body (big-endian): version, status, request-id, then for each non-empty
    /// list in ascending order its number and its attributes, then 0x03. Changes nothing, so it may
    /// be called again. Names and values longer than 65535 bytes cannot be expressed.
    std::vector<std::uint8_t> responseData() const;

    /// How long after it is computed the response is sent (Get-Job-Attributes waits one second). The
    /// HTTP layer waits on a timer, so no other request waits meanwhile.
    std::chrono::milliseconds replyDelay() const { return replyDelay_; }
    void setReplyDelay(std::chrono::milliseconds delay) { replyDelay_ = delay; }

private:
    std::int16_t version_ = 0;
    std::chrono::milliseconds replyDelay_{0};
    std::int16_t statusCode_ = 0;
    std::int32_t requestId_ = 0;
    Groups attributeGroups_;
};

}  // namespace tavrin
