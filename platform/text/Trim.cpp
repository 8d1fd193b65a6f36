/*
 * Trims text at either end, either by ASCII bytes (trimCharacters) or by code points
 * (trimCodePoints) chosen by a predicate. The whitespace predicates here decide which code points
 * count. The results are views into the input, so they live only as long as it does.
 */
#include "platform/text/Trim.h"

#include "platform/text/Utf8.h"

namespace tavrin::platform {

namespace {

// The code points of Unicode category Zs: space, no-break space, Ogham space mark, the U+2000 to
// U+200A spaces, narrow no-break space, medium mathematical space and ideographic space.
bool isSpaceSeparator(char32_t c) {  // Unicode category Zs
    return c == 0x20 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

}  // namespace

bool isWhitespace(char32_t c) {
    return isSpaceSeparator(c) || c == '\t';
}

bool isWhitespaceOrNewline(char32_t c) {
    return isWhitespace(c) || c == '\n' || c == 0x0B || c == 0x0C || c == '\r' || c == 0x85 || c == 0x2028 ||
           c == 0x2029;
}

std::string_view trimSpaceAndTab(std::string_view text) {
    return trimCharacters(text, " \t");
}

std::string_view trimWhitespace(std::string_view text) {
    return trimCodePoints(text, isWhitespace);
}

std::string_view trimWhitespaceAndNewlines(std::string_view text) {
    return trimCodePoints(text, isWhitespaceOrNewline);
}

std::string_view trimCharacters(std::string_view text, std::string_view characters) {
    // Works on bytes. A text made only of listed bytes, such as "  \t", yields an empty view.
    const auto first = text.find_first_not_of(characters);
    if (first == std::string_view::npos) {
        return {};
    }
    // For example, " ab\t" gives first 1 and last 2, so substr(1, 2) is "ab".
    return text.substr(first, text.find_last_not_of(characters) - first + 1);
}

std::string_view trimCodePoints(std::string_view text, bool (*trimmed)(char32_t codePoint)) {
    std::size_t begin = std::string_view::npos;
    std::size_t end = 0;
    for (std::size_t at = 0; at < text.size();) {
        const Utf8::Sequence sequence = Utf8::next(text, at);
        // A malformed byte is offered as U+FFFD, which neither whitespace predicate trims, so it
        // is kept.
        if (!trimmed(sequence.wellFormed() ? sequence.value : U'\uFFFD')) {
            if (begin == std::string_view::npos) {
                begin = at;
            }
            // `end` moves past each kept sequence, so trailing trimmed ones never extend it. For
            // example, U+3000 "ab " gives begin 3 and end 5.
            end = at + sequence.length;
        }
        at += sequence.length;
    }
    // Empty, or trimmed throughout: an empty view.
    return begin == std::string_view::npos ? std::string_view() : text.substr(begin, end - begin);
}

}  // namespace tavrin::platform
