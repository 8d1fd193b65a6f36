#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tavrin {

class IppAttribute;

/// One attribute group of a request or response, in arrival (or addition) order.
using IppAttributeList = std::vector<std::shared_ptr<IppAttribute>>;

/// One IPP attribute with one typed value. Additional values of a multi-valued attribute and every
/// part of a collection are attributes of their own, with an empty name.
///
/// Only the value that belongs to `valueType()` is meaningful; the others keep their empty or zero
/// defaults. The decoder produces value types 1 to 4; the encoder also writes 5 (an IPP boolean).
class IppAttribute {
public:
    enum ValueType : std::int32_t {
        kInteger = 1,  ///< attrIntValue: integer, enum, and (when decoded) boolean
        kString = 2,   ///< attrStringValue
        kOctets = 3,   ///< attrOctetValue: begCollection / endCollection values
        kRange = 4,    ///< attrLowerIntValue..attrUpperIntValue
        kBoolean = 5,  ///< attrBoolValue (encoder only)
    };

    /// An empty attribute: value type 0, tag 0, no name. The decoder fills it through the setters.
    IppAttribute() = default;
    /// An attribute of value type 1.
    IppAttribute(std::int64_t tag, std::string name, std::int64_t integerValue);
    /// An attribute of value type 2.
    IppAttribute(std::int64_t tag, std::string name, std::string stringValue);

    /// The attribute's name; "" for an additional value or a collection part; absent when the
    /// name's bytes were not ASCII.
    const std::optional<std::string>& attrName() const { return attrName_; }
    void setAttrName(std::optional<std::string> name) { attrName_ = std::move(name); }

    /// Absent when the value's bytes were not ASCII.
    const std::optional<std::string>& attrStringValue() const { return attrStringValue_; }
    void setAttrStringValue(std::optional<std::string> value) { attrStringValue_ = std::move(value); }

    const std::vector<std::uint8_t>& attrOctetValue() const { return attrOctetValue_; }
    void setAttrOctetValue(std::vector<std::uint8_t> value) { attrOctetValue_ = std::move(value); }

    std::int64_t attrIntValue() const { return attrIntValue_; }
    void setAttrIntValue(std::int64_t value) { attrIntValue_ = value; }

    std::int64_t attrLowerIntValue() const { return attrLowerIntValue_; }
    void setAttrLowerIntValue(std::int64_t value) { attrLowerIntValue_ = value; }

    std::int64_t attrUpperIntValue() const { return attrUpperIntValue_; }
    void setAttrUpperIntValue(std::int64_t value) { attrUpperIntValue_ = value; }

    bool attrBoolValue() const { return attrBoolValue_; }
    void setAttrBoolValue(bool value) { attrBoolValue_ = value; }

    std::int32_t valueType() const { return valueType_; }
    void setValueType(std::int32_t type) { valueType_ = type; }

    /// The value-tag byte (0x10 to 0x7F when decoded).
    std::int64_t attrTag() const { return attrTag_; }
    void setAttrTag(std::int64_t tag) { attrTag_ = tag; }

    /// One line for the log, e.g. "Tag: 0x21 job-id=6808", "Tag: 0x33 page-ranges=(2,5)",
    /// "Tag: 0x34 media-col=<>" (octets in hexadecimal). A missing name or string reads "(null)". A
    /// name or value beyond 256 bytes (octets beyond 128) is cut, followed by "... (cut: N bytes)".
    std::string description() const;

    /// The most bytes of attribute texts describeList() gives before it stops.
    static constexpr std::size_t kMaxListTextBytes = 4096;

    /// The descriptions of a group's attributes, in order, on one line separated by "; "; once the
    /// line holds kMaxListTextBytes, the rest is counted instead: "; ... (N more attributes)".
    static std::string describeList(const IppAttributeList& list);

private:
    std::optional<std::string> attrName_;
    std::optional<std::string> attrStringValue_;
    std::vector<std::uint8_t> attrOctetValue_;
    std::int64_t attrIntValue_ = 0;
    std::int64_t attrLowerIntValue_ = 0;
    std::int64_t attrUpperIntValue_ = 0;
    bool attrBoolValue_ = false;
    std::int32_t valueType_ = 0;
    std::int64_t attrTag_ = 0;
};

}  // namespace tavrin
