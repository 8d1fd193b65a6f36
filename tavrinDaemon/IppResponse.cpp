/*
 * Encodes an IppResponse into an IPP body: the 8-byte header, then each non-empty list behind its
 * own index as delimiter byte, then the end-of-attributes tag. Each attribute is written as its
 * tag, a length-prefixed name and a value whose form follows the attribute's value type.
 */
#include "tavrinDaemon/IppResponse.h"

#include <stdexcept>

namespace tavrin {

namespace {

// Room for every response the daemon builds; the buffer grows beyond it as needed.
constexpr std::size_t kInitialBufferSize = 1500;
constexpr std::size_t kInitialListCapacity = 5;

// Big-endian, high byte first; put32 writes its high half first, so 1 becomes 00 00 00 01.
void put16(std::vector<std::uint8_t>& out, std::uint16_t value) {
    out.push_back(static_cast<std::uint8_t>(value >> 8));
    out.push_back(static_cast<std::uint8_t>(value));
}

void put32(std::vector<std::uint8_t>& out, std::uint32_t value) {
    put16(out, static_cast<std::uint16_t>(value >> 16));
    put16(out, static_cast<std::uint16_t>(value));
}

// Writes the size as a two-byte length, then the bytes; works for strings and byte vectors alike.
template <typename Bytes>
void putWithLength(std::vector<std::uint8_t>& out, const Bytes& bytes) {
    put16(out, static_cast<std::uint16_t>(bytes.size()));
    out.insert(out.end(), bytes.begin(), bytes.end());
}

void putAttribute(std::vector<std::uint8_t>& out, const IppAttribute& attribute) {
    // A missing name or text value is written as length 0 with no bytes.
    static const std::string empty;
    out.push_back(static_cast<std::uint8_t>(attribute.attrTag()));
    putWithLength(out, attribute.attrName().value_or(empty));
    switch (attribute.valueType()) {
        // Fixed-size values carry their own length: 4 for an integer, 8 for a range and 1 for a
        // boolean.
        case IppAttribute::kInteger:
            put16(out, 4);
            put32(out, static_cast<std::uint32_t>(attribute.attrIntValue()));
            break;
        case IppAttribute::kString:
            putWithLength(out, attribute.attrStringValue().value_or(empty));
            break;
        case IppAttribute::kOctets:
            putWithLength(out, attribute.attrOctetValue());
            break;
        case IppAttribute::kRange:
            put16(out, 8);
            put32(out, static_cast<std::uint32_t>(attribute.attrLowerIntValue()));
            put32(out, static_cast<std::uint32_t>(attribute.attrUpperIntValue()));
            break;
        case IppAttribute::kBoolean:
            put16(out, 1);
            out.push_back(attribute.attrBoolValue() ? 1 : 0);
            break;
        default:
            // A value type without an encoding: written without a value.
            put16(out, 0);
            break;
    }
}

}  // namespace

IppResponse::IppResponse() {
    for (auto& list : attributeGroups_) {
        list.reserve(kInitialListCapacity);
    }
}

void IppResponse::addAttribute(std::shared_ptr<IppAttribute> attribute, std::int32_t group) {
    // Checked here, so responseData() can write any list index straight out as a delimiter byte.
    if (group < 0 || group >= kGroupCount) {
        throw std::out_of_range("IppResponse::addAttribute: group must be 0 to 5");
    }
    attributeGroups_[static_cast<std::size_t>(group)].push_back(std::move(attribute));
}

// For version 0x0200, status 0, request-id 1 and one attribute in list 1, this writes 02 00 00 00
// 00 00 00 01, then 01, the attribute, then 03.
std::vector<std::uint8_t> IppResponse::responseData() const {
    std::vector<std::uint8_t> out;
    out.reserve(kInitialBufferSize);
    put16(out, static_cast<std::uint16_t>(version_));
    put16(out, static_cast<std::uint16_t>(statusCode_));
    put32(out, static_cast<std::uint32_t>(requestId_));
    for (std::size_t group = 0; group < attributeGroups_.size(); ++group) {
        const auto& list = attributeGroups_[group];
        if (list.empty()) {
            continue;
        }
        out.push_back(static_cast<std::uint8_t>(group));
        for (const auto& attribute : list) {
            // Null entries are skipped, not encoded.
            if (attribute) {
                putAttribute(out, *attribute);
            }
        }
    }
    out.push_back(0x03);  // end-of-attributes-tag
    return out;
}

}  // namespace tavrin
