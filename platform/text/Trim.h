#pragma once

#include <string_view>

namespace tavrin::platform {

/// `text` without the spaces and tabs around it: HTTP's optional whitespace and similar ASCII-only
/// protocol fields. Names a user typed are trimmed with trimWhitespace instead.
std::string_view trimSpaceAndTab(std::string_view text);

/// `text` without "white space" around it: the code points of Unicode category Zs and the tab. This is
/// the one rule for trimming a printer's name, wherever it is done (daemon, applications, window).
std::string_view trimWhitespace(std::string_view text);

/// `text` without "white space and line breaks" around it: Unicode categories Zs, Zl and Zp, the tab,
/// line feed, vertical tab, form feed, carriage return and next line (NEL).
std::string_view trimWhitespaceAndNewlines(std::string_view text);

/// `text` without the bytes listed in `characters` around it.
std::string_view trimCharacters(std::string_view text, std::string_view characters);

/// `text` without the code points around it for which `trimmed` holds. The text is decoded leniently
/// (Utf8::next): a byte that begins no whole sequence is offered as U+FFFD and cuts nothing in half.
std::string_view trimCodePoints(std::string_view text, bool (*trimmed)(char32_t codePoint));

/// Whether `c` belongs to "white space" (Zs and the tab), and to "white space and line breaks".
bool isWhitespace(char32_t c);
bool isWhitespaceOrNewline(char32_t c);

}  // namespace tavrin::platform
