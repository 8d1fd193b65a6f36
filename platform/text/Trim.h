#pragma once

#include <string_view>

namespace tavrin::platform {

/// `text` without the spaces and tabs around it (HTTP's optional whitespace, blanks around a name).
std::string_view trimSpaceAndTab(std::string_view text);

/// `text` without the bytes listed in `characters` around it.
std::string_view trimCharacters(std::string_view text, std::string_view characters);

/// `text` without the code points around it for which `trimmed` holds. The text is decoded leniently
/// (Utf8::next): a byte that begins no whole sequence is offered as U+FFFD and cuts nothing in half.
std::string_view trimCodePoints(std::string_view text, bool (*trimmed)(char32_t codePoint));

}  // namespace tavrin::platform
