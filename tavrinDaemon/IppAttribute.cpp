/*
 * Formats IPP attributes as bounded log text. description() picks the one value named by
 * valueType_ and prints it after the tag in hexadecimal and the name. It uses cut(), orNull() and
 * hexDump() to keep every name, string and octet value near kMaxShownBytes. describeList() joins
 * those lines and stops adding descriptions once the text reaches kMaxListTextBytes. The two typed
 * constructors set the value type that matches the value they store.
 */
#include "tavrinDaemon/IppAttribute.h"

#include <fmt/format.h>

#include <algorithm>
#include <string_view>

#include "platform/text/Utf8.h"

namespace tavrin {

namespace {

// A name or value longer than this is cut in the attribute's text, with a marker.
constexpr std::size_t kMaxShownBytes = 256;

// A text of up to 256 bytes passes whole. A 300-byte text keeps at most its first 256 bytes, cut
// by Utf8::truncate, followed by "... (cut: 300 bytes)"; the marker gives the original length, not
// the number of bytes dropped.
std::string cut(std::string_view text) {
    if (text.size() <= kMaxShownBytes) {
        return std::string(text);
    }
    return fmt::format("{}... (cut: {} bytes)", platform::Utf8::truncate(text, kMaxShownBytes), text.size());
}

std::string orNull(const std::optional<std::string>& text) {
    return text ? cut(*text) : std::string("(null)");
}

std::string hexDump(const std::vector<std::uint8_t>& bytes) {
    std::string out = "<";
    // At most 128 bytes are shown, since each byte takes two hex digits. Bytes are grouped in
    // fours, so 9 bytes print as "<00010203 04050607 08>".
    const std::size_t shown = std::min(bytes.size(), kMaxShownBytes / 2);
    for (std::size_t i = 0; i < shown; ++i) {
        if (i > 0 && i % 4 == 0) {
            out += ' ';
        }
        out += fmt::format("{:02x}", bytes[i]);
    }
    if (shown < bytes.size()) {
        out += fmt::format("... (cut: {} bytes)", bytes.size());
    }
    out += '>';
    return out;
}

}  // namespace

IppAttribute::IppAttribute(std::int64_t tag, std::string name, std::int64_t integerValue)
    : attrName_(std::move(name)), attrIntValue_(integerValue), valueType_(kInteger), attrTag_(tag) {}

IppAttribute::IppAttribute(std::int64_t tag, std::string name, std::string stringValue)
    : attrName_(std::move(name)),
      attrStringValue_(std::move(stringValue)),
      valueType_(kString),
      attrTag_(tag) {}

std::string IppAttribute::description() const {
    // The tag is shown as a 32-bit hexadecimal number, whatever its width here.
    const auto tag = static_cast<std::uint32_t>(attrTag_);
    switch (valueType_) {
        case kInteger:
            return fmt::format("Tag: 0x{:x} {}={}", tag, orNull(attrName_), attrIntValue_);
        case kString:
            return fmt::format("Tag: 0x{:x} {}={}", tag, orNull(attrName_), orNull(attrStringValue_));
        case kOctets:
            return fmt::format("Tag: 0x{:x} {}={}", tag, orNull(attrName_), hexDump(attrOctetValue_));
        case kRange:
            // A range prints as "(lower,upper)", for example "(2,5)".
            return fmt::format("Tag: 0x{:x} {}=({},{})", tag, orNull(attrName_), attrLowerIntValue_,
                               attrUpperIntValue_);
        // Any other value type, including 0 for a default-constructed attribute, gets this message
        // with the type, tag and name.
        default:
            return fmt::format("Unknown valueType: 0x{:x}: (tag: 0x{:x} name {})",
                               static_cast<std::uint32_t>(valueType_), tag, orNull(attrName_));
    }
}

std::string IppAttribute::describeList(const IppAttributeList& list) {
    std::string out;
    for (std::size_t i = 0; i < list.size(); ++i) {
        // The limit is checked before each attribute is added, so the line can exceed
        // kMaxListTextBytes by up to one description. With 10 attributes and the limit reached
        // after 7, the tail reads "; ... (3 more attributes)".
        if (out.size() >= kMaxListTextBytes) {
            out += fmt::format("; ... ({} more attributes)", list.size() - i);
            break;
        }
        if (!out.empty()) {
            out += "; ";
        }
        // A null entry prints "(null)" rather than being skipped, so the order still matches the
        // group.
        out += list[i] ? list[i]->description() : "(null)";
    }
    return out;
}

}  // namespace tavrin
