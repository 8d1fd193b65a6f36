#pragma once

#include <concepts>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace tavrin {

/// One property-list value: boolean, integer, real, string, data, date, array, dictionary, or the UID
/// reference that keyed archives use. Dictionaries keep their keys in ascending byte order.
class PlistValue {
public:
    using Dictionary = std::map<std::string, PlistValue>;
    using Array = std::vector<PlistValue>;
    using Data = std::vector<std::uint8_t>;
    /// Seconds since 2001-01-01 00:00:00 UTC, the reference date of property lists.
    struct Date {
        double seconds = 0;
        bool operator==(const Date&) const = default;
    };
    struct Uid {
        std::uint64_t value = 0;
        bool operator==(const Uid&) const = default;
    };

    PlistValue() : value_(std::string()) {}
    PlistValue(bool value) : value_(value) {}
    /// Every integer type other than bool makes an integer value.
    template <std::integral T>
    requires(!std::same_as<T, bool>) PlistValue(T value) : value_(static_cast<std::int64_t>(value)) {}
    PlistValue(double value) : value_(value) {}
    PlistValue(const char* value) : value_(std::string(value)) {}
    PlistValue(std::string value) : value_(std::move(value)) {}
    PlistValue(Data value) : value_(std::move(value)) {}
    PlistValue(Date value) : value_(value) {}
    PlistValue(Uid value) : value_(value) {}
    PlistValue(Array value) : value_(std::move(value)) {}
    PlistValue(Dictionary value) : value_(std::move(value)) {}

    bool isBool() const { return std::holds_alternative<bool>(value_); }
    bool isInteger() const { return std::holds_alternative<std::int64_t>(value_); }
    bool isReal() const { return std::holds_alternative<double>(value_); }
    /// Boolean, integer or real: what Foundation reads back as a number.
    bool isNumber() const { return isBool() || isInteger() || isReal(); }
    bool isString() const { return std::holds_alternative<std::string>(value_); }
    bool isData() const { return std::holds_alternative<Data>(value_); }
    bool isDate() const { return std::holds_alternative<Date>(value_); }
    bool isUid() const { return std::holds_alternative<Uid>(value_); }
    bool isArray() const { return std::holds_alternative<Array>(value_); }
    bool isDictionary() const { return std::holds_alternative<Dictionary>(value_); }

    /// Typed access; each returns nullptr when the value is of another type.
    const bool* asBool() const { return std::get_if<bool>(&value_); }
    const std::int64_t* asInteger() const { return std::get_if<std::int64_t>(&value_); }
    const double* asReal() const { return std::get_if<double>(&value_); }
    const std::string* asString() const { return std::get_if<std::string>(&value_); }
    const Data* asData() const { return std::get_if<Data>(&value_); }
    const Date* asDate() const { return std::get_if<Date>(&value_); }
    const Uid* asUid() const { return std::get_if<Uid>(&value_); }
    const Array* asArray() const { return std::get_if<Array>(&value_); }
    const Dictionary* asDictionary() const { return std::get_if<Dictionary>(&value_); }
    Array* asArray() { return std::get_if<Array>(&value_); }
    Dictionary* asDictionary() { return std::get_if<Dictionary>(&value_); }

    /// Truth value read leniently, as Foundation's boolValue does: a number is true when not zero; a
    /// string is true when, after leading blanks, an optional sign and leading zeros, it begins with
    /// Y, y, T, t or a digit from 1 to 9. Nothing for any other type.
    std::optional<bool> truthValue() const;

    /// 32-bit integer read leniently, as Foundation's intValue does: a number's value (truncated), or
    /// the leading decimal integer of a string (0 when there is none, clamped to the 32-bit range).
    /// Nothing for any other type.
    std::optional<std::int32_t> int32Value() const;

    /// The old-style (OpenStep) ASCII property-list text of the value, as Foundation's description
    /// writes it: dictionaries as "{" / one "key = value;" line per key in ascending key order,
    /// indented four blanks per level / "}", arrays as "(" ... ")", strings quoted where needed.
    std::string description() const;

    bool operator==(const PlistValue& other) const { return value_ == other.value_; }

private:
    std::variant<bool, std::int64_t, double, std::string, Data, Date, Uid, Array, Dictionary> value_;
};

/// The description of a value that may be missing: "(null)" when it is.
std::string describe(const std::optional<PlistValue>& value);
std::string describe(const PlistValue* value);

}  // namespace tavrin
