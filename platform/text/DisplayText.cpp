/*
 * Walks the text one sequence at a time with the lenient decoder. Each sequence is either
 * replaced, dropped, turned into a space, or copied as it stands.
 */
#include "platform/text/DisplayText.h"

#include "platform/text/Utf8.h"

namespace tavrin::platform {

namespace {

bool isControl(char32_t c) {  // C0, DEL and C1, and the Unicode line and paragraph separators
    return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029;
}

bool isDirectionControl(char32_t c) {
    return (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

}  // namespace

std::string displayText(std::string_view text) {
    std::string shown;
    shown.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        const Utf8::Sequence sequence = Utf8::next(text, at);
        const std::string_view bytes = text.substr(at, sequence.length);
        at += sequence.length;
        // The strict check catches what the lenient decoder accepts. For example, C0 80 decodes to
        // 0 with length 2 and is well formed, but overlong, so both bytes become one U+FFFD.
        if (!sequence.wellFormed() || !Utf8::isValid(bytes)) {
            shown += "\xEF\xBF\xBD";
        } else if (isDirectionControl(sequence.value)) {
            continue;
        } else if (isControl(sequence.value)) {
            // A tab, a line break or U+2028 becomes a single space, keeping the text on one line.
            shown += ' ';
        } else {
            shown += bytes;
        }
    }
    return shown;
}

}  // namespace tavrin::platform
