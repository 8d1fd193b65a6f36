#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tavrinDaemon/IppAttribute.h"

namespace tavrin {

/// One decoded IPP request body: header fields, five attribute lists and the document bytes that
/// follow the attributes. Decoded once, in the constructor, and read-only afterwards.
///
/// List n holds, in arrival order, the attributes that followed delimiter tag n (1 operation,
/// 2 job, 4 printer, 0 the reserved delimiter; 3 always stays empty since 0x03 ends the
/// attributes). Delimiters may come in any order; a repeated one appends to the same list.
///
/// A malformed body (too short for the 8-byte header, ending before the end-of-attributes tag or
/// inside a field, a name or value length of 0x8000 or more, an integer/enum/boolean/range value of
/// the wrong length, attributes under a delimiter without a list: 0x05 to 0x0F, 0x80 to 0xFF, more
/// than kMaxAttributes attributes) is never read outside its bounds: `isMalformed()` is true, the
/// lists keep what was decoded before the fault and `jobData()` stays empty. The operations
/// (IppOperations) decide the answer to such a request.
///
/// The request knows nothing of the printer it was sent to or of jobs: it is the decoded message alone.
class IppRequest {
public:
    static constexpr int kGroupCount = 5;
    /// Each decoded attribute takes about 40 times its smallest encoding (5 bytes) in memory, so a
    /// body full of empty attributes is refused beyond this; real requests carry a few dozen.
    static constexpr std::size_t kMaxAttributes = 10000;
    using Groups = std::array<IppAttributeList, kGroupCount>;

    /// Decodes `body` at once.
    explicit IppRequest(std::span<const std::uint8_t> body);
    ~IppRequest();

    IppRequest(const IppRequest&) = delete;
    IppRequest& operator=(const IppRequest&) = delete;

    /// Major version in the high byte, minor in the low byte (2.0 is 0x0200). Not validated.
    std::int16_t version() const { return version_; }
    std::int16_t operationId() const { return operationId_; }
    std::int32_t requestId() const { return requestId_; }

    /// Every byte after the end-of-attributes tag (the document of a Print-Job); may be empty.
    const std::vector<std::uint8_t>& jobData() const { return jobData_; }
    /// Hands the document over whole, without copying it; jobData() is empty afterwards.
    std::vector<std::uint8_t> takeJobData() { return std::move(jobData_); }

    const Groups& attributeGroups() const { return attributeGroups_; }

    /// The first attribute of list `group` whose name equals `name` exactly (case-sensitive), or
    /// nullptr (also for a group outside 0 to 4).
    std::shared_ptr<IppAttribute> attributeNamed(int group, std::string_view name) const;

    /// True when the body could not be decoded completely (see the class comment).
    bool isMalformed() const { return !malformedReason_.empty(); }
    /// Why the body is malformed, for the log and the status message; empty when it is not.
    const std::string& malformedReason() const { return malformedReason_; }
    /// True when the body held the whole 8-byte header (version, operation-id, request-id).
    bool hasHeader() const { return hasHeader_; }

    /// Logs "request attributes:", then one line per list 0 to 4 ("Group n: empty", or "Group n"
    /// followed by "---: " and the list's attribute texts).
    void printAttributes() const;
    /// The lines that printAttributes() logs.
    std::vector<std::string> attributeDumpLines() const;

private:
    void parseRequest(std::span<const std::uint8_t> body);

    std::int16_t version_ = 0;
    std::int16_t operationId_ = 0;
    std::int32_t requestId_ = 0;
    std::vector<std::uint8_t> jobData_;
    Groups attributeGroups_;
    bool hasHeader_ = false;
    std::string malformedReason_;
};

}  // namespace tavrin
