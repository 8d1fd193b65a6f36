/*
 * Implements a lenient decoder, next(), and builds the strict check and the counting and cutting
 * helpers on it. All of them step through the text by next()'s lengths. A malformed byte therefore
 * counts as one character and is never split.
 */
#include "platform/text/Utf8.h"

namespace tavrin::platform {

Utf8::Sequence Utf8::next(std::string_view text, std::size_t at) {
    auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    // Precondition: at < text.size(); nothing here checks it.
    const unsigned char lead = byte(at);
    // For example, 0xE2 >> 4 is 0xE, giving length 3. Continuation bytes 0x80 to 0xBF and bytes
    // 0xF8 to 0xFF give 0.
    const std::size_t length = lead < 0x80           ? 1
                               : (lead >> 5) == 0x6  ? 2
                               : (lead >> 4) == 0xE  ? 3
                               : (lead >> 3) == 0x1E ? 4
                                                     : 0;
    // ASCII, an impossible lead byte, or a sequence running past the end: the lead byte alone.
    if (length <= 1 || at + length > text.size()) {
        return {lead, 1};
    }
    // Keeps the lead byte's payload bits: the mask is 0x1F for two bytes, 0x0F for three and 0x07
    // for four.
    char32_t value = lead & (0xFF >> (length + 1));
    for (std::size_t k = 1; k < length; ++k) {
        if ((byte(at + k) & 0xC0) != 0x80) {
            return {lead, 1};
        }
        value = (value << 6) | (byte(at + k) & 0x3F);
    }
    return {value, length};
}

bool Utf8::isValid(std::string_view text) {
    // The smallest value each length may encode, indexed by length. For example, a two-byte
    // sequence must be at least 0x80.
    static constexpr char32_t kShortest[] = {0, 0, 0x80, 0x800, 0x10000};
    for (std::size_t at = 0; at < text.size();) {
        const Sequence sequence = next(text, at);
        if (!sequence.wellFormed() || sequence.value < kShortest[sequence.length] ||
            sequence.value > 0x10FFFF || (sequence.value >= 0xD800 && sequence.value <= 0xDFFF)) {
            return false;
        }
        at += sequence.length;
    }
    return true;
}

std::size_t Utf8::characterCount(std::string_view text) {
    std::size_t count = 0;
    // Each malformed byte counts as one character.
    for (std::size_t at = 0; at < text.size(); at += next(text, at).length) {
        ++count;
    }
    return count;
}

std::size_t Utf8::bytesOfCharacters(std::string_view text, std::size_t count) {
    std::size_t at = 0;
    for (std::size_t seen = 0; at < text.size() && seen < count; ++seen) {
        at += next(text, at).length;
    }
    return at;
}

std::string_view Utf8::truncate(std::string_view text, std::size_t maxBytes) {
    std::size_t end = 0;
    while (end < text.size()) {
        const std::size_t after = end + next(text, end).length;
        // For example, "aé" (61 C3 A9) with maxBytes 2 stops before the two-byte é and gives "a".
        if (after > maxBytes) {
            break;
        }
        end = after;
    }
    return text.substr(0, end);
}

}  // namespace tavrin::platform
