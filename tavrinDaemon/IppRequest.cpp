/*
 * Decodes an IPP request body in one pass over a bounds-checked cursor: the 8-byte header, then
 * runs of attributes into the list indexed by the delimiter byte before them, then every byte
 * after the end-of-attributes tag as the document. Each value is decoded by its tag into the value
 * type IppAttribute stores. The first fault stops decoding and records a reason with its byte
 * offset. Lookups and the dump only read what the constructor built.
 */
#include "tavrinDaemon/IppRequest.h"

#include <optional>

#include "common/Log.h"

namespace tavrin {

namespace {

// Version (2 bytes), operation-id (2) and request-id (4).
constexpr std::size_t kHeaderSize = 8;
constexpr std::size_t kInitialListCapacity = 5;
constexpr std::uint8_t kEndOfAttributesTag = 0x03;
// Lengths are signed 16-bit numbers on the wire; 0x8000 and above are invalid.
constexpr std::uint16_t kMaxLength = 0x7FFF;

// A byte outside this range is never an attribute start, so the parser takes it as the delimiter
// that opens the next group.
bool beginsAttribute(std::uint8_t tag) {
    return tag >= 0x10 && tag <= 0x7F;
}

// A read cursor that never leaves the body: every read checks what is left first.
class Reader {
public:
    explicit Reader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

    std::size_t position() const { return position_; }

    // Compares what is left instead of adding to the position, so the check cannot overflow;
    // position_ never passes the end, so the subtraction never wraps.
    std::optional<std::uint8_t> byte() {
        if (bytes_.size() - position_ < 1) {
            return std::nullopt;
        }
        return bytes_[position_++];
    }

    std::optional<std::uint16_t> u16() {
        if (bytes_.size() - position_ < 2) {
            return std::nullopt;
        }
        // Big-endian: the first byte is the high one, so 0x02 0x00 gives 0x0200.
        const auto value = static_cast<std::uint16_t>(bytes_[position_] << 8 | bytes_[position_ + 1]);
        position_ += 2;
        return value;
    }

    // High half first; if the second read fails, the first two bytes stay consumed.
    std::optional<std::uint32_t> u32() {
        auto high = u16();
        if (!high) {
            return std::nullopt;
        }
        auto low = u16();
        if (!low) {
            return std::nullopt;
        }
        return static_cast<std::uint32_t>(*high) << 16 | *low;
    }

    // A view into the body, not a copy, so it is usable only while the body is.
    std::optional<std::span<const std::uint8_t>> take(std::size_t length) {
        if (bytes_.size() - position_ < length) {
            return std::nullopt;
        }
        auto part = bytes_.subspan(position_, length);
        position_ += length;
        return part;
    }

    std::span<const std::uint8_t> rest() const { return bytes_.subspan(position_); }

private:
    std::span<const std::uint8_t> bytes_;
    std::size_t position_ = 0;
};

// 7-bit ASCII only: any byte above 0x7F yields no text.
std::optional<std::string> asciiText(std::span<const std::uint8_t> bytes) {
    // Empty input gives an empty text, not nullopt, and a non-ASCII name or value decodes to no
    // text without making the request malformed.
    std::string text;
    text.reserve(bytes.size());
    for (auto byte : bytes) {
        if (byte > 0x7F) {
            return std::nullopt;
        }
        text.push_back(static_cast<char>(byte));
    }
    return text;
}

// Callers pass at least four bytes, which decodeValue checks first.
std::uint32_t bigEndian32(std::span<const std::uint8_t> bytes) {
    return static_cast<std::uint32_t>(bytes[0]) << 24 | static_cast<std::uint32_t>(bytes[1]) << 16 |
           static_cast<std::uint32_t>(bytes[2]) << 8 | bytes[3];
}

// Fills the attribute's value from its value bytes; answers an error text for a value of the wrong
// length, or an empty text.
std::string decodeValue(IppAttribute& attribute, std::uint8_t tag, std::span<const std::uint8_t> value) {
    // Only the integer, enum, boolean and range tags can fail. Collection markers are kept as raw
    // bytes, and every other tag is kept as ASCII text.
    switch (tag) {
        case 0x21:  // integer
        case 0x23:  // enum
            if (value.size() != 4) {
                return "integer value of length " + std::to_string(value.size());
            }
            attribute.setValueType(IppAttribute::kInteger);
            attribute.setAttrIntValue(bigEndian32(value));
            return {};
        case 0x22:  // boolean
            if (value.size() != 1) {
                return "boolean value of length " + std::to_string(value.size());
            }
            // A boolean is stored with the integer value type, its single byte as the number.
            attribute.setValueType(IppAttribute::kInteger);
            attribute.setAttrIntValue(value[0]);
            return {};
        case 0x33:  // rangeOfInteger
            if (value.size() != 8) {
                return "range value of length " + std::to_string(value.size());
            }
            attribute.setValueType(IppAttribute::kRange);
            attribute.setAttrLowerIntValue(bigEndian32(value.first(4)));
            attribute.setAttrUpperIntValue(bigEndian32(value.subspan(4)));
            return {};
        case 0x34:  // begCollection
        case 0x37:  // endCollection
            attribute.setValueType(IppAttribute::kOctets);
            attribute.setAttrOctetValue({value.begin(), value.end()});
            return {};
        default:
            attribute.setValueType(IppAttribute::kString);
            attribute.setAttrStringValue(asciiText(value));
            return {};
    }
}

}  // namespace

// Each list starts with room for five attributes. Decoding happens here, so a constructed request
// is already complete.
IppRequest::IppRequest(std::span<const std::uint8_t> body) {
    for (auto& list : attributeGroups_) {
        list.reserve(kInitialListCapacity);
    }
    parseRequest(body);
}

IppRequest::~IppRequest() = default;

void IppRequest::parseRequest(std::span<const std::uint8_t> body) {
    Reader reader(body);
    // Checked before any read, so the header reads below may dereference without testing. A short
    // body leaves hasHeader_ false.
    if (body.size() < kHeaderSize) {
        malformedReason_ = "body of " + std::to_string(body.size()) + " bytes is shorter than the header";
        return;
    }
    // The signed fields take the wire bits unchanged, so a request-id of 0xFFFFFFFF becomes -1.
    version_ = static_cast<std::int16_t>(*reader.u16());
    operationId_ = static_cast<std::int16_t>(*reader.u16());
    requestId_ = static_cast<std::int32_t>(*reader.u32());
    hasHeader_ = true;
    TLOG_INFO("IPP version:     {:x}", static_cast<std::uint16_t>(version_));
    TLOG_INFO("IPP operationId: {:x}", static_cast<std::uint16_t>(operationId_));
    TLOG_INFO("IPP requestId:   {:x}", static_cast<std::uint32_t>(requestId_));

    // Every fault ends decoding through this, adding the cursor offset where it was found.
    // jobData_ is filled only after the loop, so a malformed request keeps an empty document.
    const auto fail = [&](std::string reason) {
        malformedReason_ = std::move(reason) + " at byte " + std::to_string(reader.position());
    };

    auto delimiter = reader.byte();
    if (!delimiter) {
        return fail("missing end-of-attributes tag");
    }
    std::size_t attributeCount = 0;
    // Every pass of either loop consumes at least one byte, so both end with the body.
    while (*delimiter != kEndOfAttributesTag) {
        TLOG_INFO("IPP Attr Group: {:x}", *delimiter);
        auto tag = reader.byte();
        if (!tag) {
            return fail("missing end-of-attributes tag");
        }
        // A delimiter followed directly by another delimiter opens an empty group and is accepted;
        // this loop runs once per attribute of the group.
        while (beginsAttribute(*tag)) {
            // Checked per attribute, not per delimiter, so an unknown delimiter with no attributes
            // after it passes.
            if (*delimiter >= kGroupCount) {
                return fail("attribute under delimiter 0x" + fmt::format("{:02x}", *delimiter));
            }
            const auto nameLength = reader.u16();
            if (!nameLength) {
                return fail("body ends inside an attribute");
            }
            if (*nameLength > kMaxLength) {
                return fail("name length " + std::to_string(*nameLength));
            }
            const auto name = reader.take(*nameLength);
            if (!name) {
                return fail("body ends inside an attribute name");
            }
            const auto valueLength = reader.u16();
            if (!valueLength) {
                return fail("body ends inside an attribute");
            }
            if (*valueLength > kMaxLength) {
                return fail("value length " + std::to_string(*valueLength));
            }
            const auto value = reader.take(*valueLength);
            if (!value) {
                return fail("body ends inside an attribute value");
            }

            // Counted after the bytes are read but before anything is allocated, so no request
            // ever holds more than kMaxAttributes attribute objects.
            if (++attributeCount > kMaxAttributes) {
                return fail("more than " + std::to_string(kMaxAttributes) + " attributes");
            }
            auto attribute = std::make_shared<IppAttribute>();
            attribute->setAttrTag(*tag);
            attribute->setAttrName(asciiText(*name));
            if (auto error = decodeValue(*attribute, *tag, *value); !error.empty()) {
                return fail(std::move(error));
            }
            // The delimiter was checked against kGroupCount above, so the index is in range.
            attributeGroups_[*delimiter].push_back(std::move(attribute));

            // The next byte either starts another attribute of this group or is the next
            // delimiter.
            tag = reader.byte();
            if (!tag) {
                return fail("missing end-of-attributes tag");
            }
        }
        delimiter = tag;
    }
    // Reached only after the end tag was read; the document may be empty.
    const auto document = reader.rest();
    jobData_.assign(document.begin(), document.end());
}

// Linear scan of one list; attributes whose name decoded to no text never match.
std::shared_ptr<IppAttribute> IppRequest::attributeNamed(int group, std::string_view name) const {
    if (group < 0 || group >= kGroupCount) {
        return nullptr;
    }
    for (const auto& attribute : attributeGroups_[static_cast<std::size_t>(group)]) {
        if (attribute->attrName() && *attribute->attrName() == name) {
            return attribute;
        }
    }
    return nullptr;
}

// One heading, then one line per empty list or two per non-empty one, so 6 to 11 lines.
std::vector<std::string> IppRequest::attributeDumpLines() const {
    std::vector<std::string> lines{"request attributes:"};
    for (std::size_t group = 0; group < attributeGroups_.size(); ++group) {
        const auto& list = attributeGroups_[group];
        if (list.empty()) {
            lines.push_back(fmt::format("Group {}: empty", group));
        } else {
            lines.push_back(fmt::format("Group {}", group));
            lines.push_back("---: " + IppAttribute::describeList(list));
        }
    }
    return lines;
}

void IppRequest::printAttributes() const {
    for (const auto& line : attributeDumpLines()) {
        TLOG_INFO("{}", line);
    }
}

}  // namespace tavrin
