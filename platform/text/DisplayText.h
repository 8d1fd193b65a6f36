#pragma once

#include <string>
#include <string_view>

namespace tavrin::platform {

/// A catalogue value (a printer's name, a folder, an application) made safe to show as one line of
/// plain text: tabs, line breaks and other control characters become spaces; the bidirectional
/// embedding, override and isolate controls (U+202A-U+202E, U+2066-U+2069) are dropped, so that a name
/// is shown in the order it is stored and cannot reorder its own letters or the text around it; bytes
/// that are not UTF-8 become U+FFFD. Show the result as plain text, never as markup.
std::string displayText(std::string_view text);

}  // namespace tavrin::platform
