/*
 * Reads property-list values leniently and prints them as old-style ASCII property-list text.
 * description() hands the value to describeAt(), which recurses through dictionaries and arrays,
 * indenting four blanks per level. It passes strings to quoted(), data to describeData() and dates
 * to describeDate(). truthValue() and int32Value() both use skipToSignificant() to find where a
 * string's meaningful characters begin.
 */
#include "common/PlistValue.h"

#include <fmt/format.h>

#include <cctype>
#include <climits>
#include <cmath>
#include <ctime>

#include "platform/text/Utf8.h"

namespace tavrin {

namespace {

// Blanks as Foundation's scanner skips them before a number or a truth value.
bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

std::string indentation(int level) {
    return std::string(static_cast<std::size_t>(level) * 4, ' ');
}

bool needsQuotes(const std::string& text) {
    // An empty string is quoted so it prints as "" rather than as nothing.
    if (text.empty()) {
        return true;
    }
    for (unsigned char c : text) {
        // A string stays bare only when every byte is an ASCII letter, digit, "_" or "$". The c <
        // 0x80 test keeps locale-dependent high bytes from counting as letters.
        if (!(std::isalnum(c) && c < 0x80) && c != '_' && c != '$') {
            return true;
        }
    }
    return false;
}

std::string quoted(const std::string& text) {
    if (!needsQuotes(text)) {
        return text;
    }
    std::string out = "\"";
    // Walks by code point rather than by byte, so a multibyte character is escaped as one value.
    for (std::size_t i = 0; i < text.size();) {
        // Malformed bytes stand for themselves.
        const auto [c, length] = platform::Utf8::next(text, i);
        i += length;
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\r':
                out += "\\r";
                break;
            default:
                // Printable ASCII is copied as is. Other characters below U+10000 become \U with
                // four lowercase hex digits, e.g. U+00E9 gives \U00e9.
                if (c >= 0x20 && c < 0x7F) {
                    out += static_cast<char>(c);
                } else if (c < 0x10000) {
                    out += fmt::format("\\U{:04x}", static_cast<unsigned>(c));
                } else {  // UTF-16 surrogate pair, as Foundation escapes it
                    // Example: U+1F600 gives v = 0xF600, so v >> 10 = 0x3D and v & 0x3FF = 0x200,
                    // which prints as \Ud83d\Ude00.
                    char32_t v = c - 0x10000;
                    out += fmt::format("\\U{:04x}\\U{:04x}", static_cast<unsigned>(0xD800 + (v >> 10)),
                                       static_cast<unsigned>(0xDC00 + (v & 0x3FF)));
                }
        }
    }
    out += '"';
    return out;
}

std::string describeData(const PlistValue::Data& data) {
    auto hex = [&](std::size_t from, std::size_t to) {
        std::string out;
        for (std::size_t i = from; i < to; ++i) {
            // Each group of four bytes is followed by a blank, so six bytes print as "01020304
            // 0506".
            if (i > from && (i - from) % 4 == 0) {
                out += ' ';
            }
            out += fmt::format("{:02x}", data[i]);
        }
        return out;
    };
    // Up to 24 bytes are shown whole. Longer data shows the first 16 and the last 8 bytes around "
    // ... ", e.g. 30 bytes show bytes 0–15 and 22–29.
    if (data.size() <= 24) {
        return fmt::format("{{length = {}, bytes = 0x{}}}", data.size(), hex(0, data.size()));
    }
    return fmt::format("{{length = {}, bytes = 0x{} ... {} }}", data.size(), hex(0, 16),
                       hex(data.size() - 8, data.size()));
}

std::string describeDate(const PlistValue::Date& date) {
    constexpr double kSecondsFrom1970To2001 = 978307200.0;
    // Reference-date seconds are shifted to the Unix epoch and floored, so a fraction of a second
    // never rounds up to the next second.
    double unixSeconds = std::floor(date.seconds + kSecondsFrom1970To2001);
    // Non-finite or very large values are printed as the raw reference-date seconds instead of
    // being converted to a calendar date.
    if (!std::isfinite(unixSeconds) || std::fabs(unixSeconds) > 1e15) {
        return fmt::format("{}", date.seconds);
    }
    std::time_t t = static_cast<std::time_t>(unixSeconds);
    std::tm parts{};
    gmtime_r(&t, &parts);
    char text[64];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S +0000", &parts);
    return text;
}

std::string describeAt(const PlistValue& value, int level) {
    if (const auto* dictionary = value.asDictionary()) {
        std::string out = indentation(level) + "{\n";
        for (const auto& [key, item] : *dictionary) {
            // A nested container is described at level + 1, so its opening bracket carries its own
            // indentation after " = ".
            out += indentation(level + 1) + quoted(key) + " = " + describeAt(item, level + 1) + ";\n";
        }
        return out + indentation(level) + "}";
    }
    if (const auto* array = value.asArray()) {
        std::string out = indentation(level) + "(\n";
        for (std::size_t i = 0; i < array->size(); ++i) {
            out += indentation(level + 1) + describeAt((*array)[i], level + 1);
            // Every element but the last is followed by a comma.
            out += i + 1 < array->size() ? ",\n" : "\n";
        }
        return out + indentation(level) + ")";
    }
    if (const auto* text = value.asString()) {
        return quoted(*text);
    }
    if (const auto* flag = value.asBool()) {
        // Booleans print as 1 or 0, the same way numbers do.
        return *flag ? "1" : "0";
    }
    if (const auto* integer = value.asInteger()) {
        return fmt::format("{}", *integer);
    }
    if (const auto* real = value.asReal()) {
        return fmt::format("{}", *real);
    }
    if (const auto* data = value.asData()) {
        return describeData(*data);
    }
    if (const auto* date = value.asDate()) {
        return describeDate(*date);
    }
    // Every other alternative of the variant has been tested by now, so only a UID can remain and
    // asUid() is not null here.
    return fmt::format("{{value = {}}}", value.asUid()->value);
}

// Position after leading blanks, an optional sign and leading zeros.
std::size_t skipToSignificant(const std::string& text, bool* negative) {
    std::size_t i = 0;
    while (i < text.size() && isBlank(text[i])) {
        ++i;
    }
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        // The negative pointer may be null when only the position is wanted, as in truthValue().
        if (negative) {
            *negative = text[i] == '-';
        }
        ++i;
    }
    // Zeros are skipped so that the caller sees either the end of the text or the first non-zero
    // character.
    while (i < text.size() && text[i] == '0') {
        ++i;
    }
    return i;
}

}  // namespace

std::optional<bool> PlistValue::truthValue() const {
    if (const auto* flag = asBool()) {
        return *flag;
    }
    if (const auto* integer = asInteger()) {
        return *integer != 0;
    }
    if (const auto* real = asReal()) {
        return *real != 0.0;
    }
    if (const auto* text = asString()) {
        std::size_t i = skipToSignificant(*text, nullptr);
        // A text made only of blanks, a sign and zeros, such as " -000", is false. "0yes" is true
        // because the zero is skipped before "y".
        if (i >= text->size()) {
            return false;
        }
        char c = (*text)[i];
        return c == 'Y' || c == 'y' || c == 'T' || c == 't' || (c >= '1' && c <= '9');
    }
    return std::nullopt;
}

std::optional<std::int32_t> PlistValue::int32Value() const {
    if (const auto* flag = asBool()) {
        return *flag ? 1 : 0;
    }
    if (const auto* integer = asInteger()) {
        // Integers are narrowed by the cast. Only reals and strings are clamped.
        return static_cast<std::int32_t>(*integer);
    }
    if (const auto* real = asReal()) {
        // NaN reads as 0. Reals at or beyond either limit give that limit, and the rest truncate
        // toward zero, e.g. -2.9 gives -2.
        if (std::isnan(*real)) {
            return 0;
        }
        if (*real >= static_cast<double>(INT32_MAX)) {
            return INT32_MAX;
        }
        if (*real <= static_cast<double>(INT32_MIN)) {
            return INT32_MIN;
        }
        return static_cast<std::int32_t>(*real);
    }
    if (const auto* text = asString()) {
        bool negative = false;
        std::size_t i = skipToSignificant(*text, &negative);
        std::int64_t magnitude = 0;
        for (; i < text->size() && std::isdigit(static_cast<unsigned char>((*text)[i])); ++i) {
            magnitude = magnitude * 10 + ((*text)[i] - '0');
            // The loop stops once the magnitude passes 2^31, which is enough to clamp either sign
            // and keeps a long run of digits from overflowing. "-2147483648" gives exactly
            // INT32_MIN, while "99999999999" stops early and gives INT32_MAX.
            if (magnitude > std::int64_t{INT32_MAX} + 1) {
                break;
            }
        }
        std::int64_t result = negative ? -magnitude : magnitude;
        if (result > INT32_MAX) {
            return INT32_MAX;
        }
        if (result < INT32_MIN) {
            return INT32_MIN;
        }
        return static_cast<std::int32_t>(result);
    }
    return std::nullopt;
}

std::string PlistValue::description() const {
    return describeAt(*this, 0);
}

std::string describe(const std::optional<PlistValue>& value) {
    return value ? value->description() : "(null)";
}

std::string describe(const PlistValue* value) {
    return value ? value->description() : "(null)";
}

}  // namespace tavrin
