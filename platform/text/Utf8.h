#pragma once

#include <cstddef>
#include <string_view>

namespace tavrin::platform {

/// UTF-8 decoding: a lenient decoder for text that must be shown or cut whatever it holds (names,
/// log locations, property-list descriptions) and a strict check for text that must be valid.
class Utf8 {
public:
    /// One decoded sequence: its code point and its length in bytes.
    struct Sequence {
        char32_t value;
        std::size_t length;
        /// False for a byte taken alone because it begins no whole sequence (see next()).
        bool wellFormed() const { return length > 1 || value < 0x80; }
    };

    /// Decodes the sequence at text[at] (at < text.size()) leniently. The lead byte gives the length
    /// (110xxxxx two bytes, 1110xxxx three, 11110xxx four); a byte that can lead no sequence, or one
    /// whose sequence is cut short by the end of the text or by a byte that does not continue it, is
    /// taken alone: length 1, its value the byte itself. Overlong forms, surrogates and values above
    /// U+10FFFF are decoded as they stand.
    static Sequence next(std::string_view text, std::size_t at);

    /// Strict: every sequence is well formed, in its shortest form, and a Unicode scalar value (no
    /// surrogate, nothing above U+10FFFF).
    static bool isValid(std::string_view text);

    /// The number of sequences next() finds in the text: its characters.
    static std::size_t characterCount(std::string_view text);

    /// The longest prefix of the text of at most `maxBytes` bytes that cuts no sequence in half.
    static std::string_view truncate(std::string_view text, std::size_t maxBytes);

    /// The number of bytes that the first `count` sequences of the text take (all of it when it holds
    /// fewer).
    static std::size_t bytesOfCharacters(std::string_view text, std::size_t count);
};

}  // namespace tavrin::platform
