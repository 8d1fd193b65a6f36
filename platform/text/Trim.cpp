#include "platform/text/Trim.h"

#include "platform/text/Utf8.h"

namespace tavrin::platform {

std::string_view trimSpaceAndTab(std::string_view text) {
    return trimCharacters(text, " \t");
}

std::string_view trimCharacters(std::string_view text, std::string_view characters) {
    const auto first = text.find_first_not_of(characters);
    if (first == std::string_view::npos) {
        return {};
    }
    return text.substr(first, text.find_last_not_of(characters) - first + 1);
}

std::string_view trimCodePoints(std::string_view text, bool (*trimmed)(char32_t codePoint)) {
    std::size_t begin = std::string_view::npos;
    std::size_t end = 0;
    for (std::size_t at = 0; at < text.size();) {
        const Utf8::Sequence sequence = Utf8::next(text, at);
        if (!trimmed(sequence.wellFormed() ? sequence.value : U'\uFFFD')) {
            if (begin == std::string_view::npos) {
                begin = at;
            }
            end = at + sequence.length;
        }
        at += sequence.length;
    }
    return begin == std::string_view::npos ? std::string_view() : text.substr(begin, end - begin);
}

}  // namespace tavrin::platform
