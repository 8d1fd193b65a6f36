#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace tavrin::test {

/// Hand-made IPP bodies for the decoder tests: raw bytes, big-endian fields, nothing checked, so a
/// test can build exactly the malformed body it needs.
class IppBody {
public:
    IppBody& header(std::uint16_t version, std::uint16_t operationId, std::uint32_t requestId) {
        u16(version);
        u16(operationId);
        return u32(requestId);
    }
    IppBody& byte(std::uint8_t value) {
        bytes_.push_back(value);
        return *this;
    }
    IppBody& u16(std::uint16_t value) {
        byte(static_cast<std::uint8_t>(value >> 8));
        return byte(static_cast<std::uint8_t>(value));
    }
    IppBody& u32(std::uint32_t value) {
        u16(static_cast<std::uint16_t>(value >> 16));
        return u16(static_cast<std::uint16_t>(value));
    }
    IppBody& text(std::string_view text) {
        bytes_.insert(bytes_.end(), text.begin(), text.end());
        return *this;
    }
    /// tag, name-length, name, value-length, value
    IppBody& attribute(std::uint8_t tag, std::string_view name, std::string_view value) {
        byte(tag).u16(static_cast<std::uint16_t>(name.size())).text(name);
        return u16(static_cast<std::uint16_t>(value.size())).text(value);
    }
    IppBody& integer(std::uint8_t tag, std::string_view name, std::uint32_t value) {
        byte(tag).u16(static_cast<std::uint16_t>(name.size())).text(name);
        return u16(4).u32(value);
    }

    /// The body in a buffer of exactly its size, so that AddressSanitizer sees any read past it.
    std::vector<std::uint8_t> bytes() const { return bytes_; }

private:
    std::vector<std::uint8_t> bytes_;
};

}  // namespace tavrin::test
