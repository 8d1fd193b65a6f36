// Trimming: by bytes (spaces and tabs, or any set), by code points with a predicate, and the two sets
// every printer name is trimmed with; and names made safe to show.
#include <gtest/gtest.h>

#include "platform/text/DisplayText.h"
#include "platform/text/Trim.h"

namespace tavrin::platform {
namespace {

TEST(Trim, SpaceAndTabAndCharacterSets) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", ""}, {" \t ", ""}, {"a", "a"}, {" \ta b\t ", "a b"}, {"\na\n", "\na\n"}, {"\xa0x", "\xa0x"},
    };
    for (const auto& [text, trimmed] : cases) {
        EXPECT_EQ(trimSpaceAndTab(text), trimmed) << text;
    }
    EXPECT_EQ(trimCharacters(" \tkey: value\r", " \t\r"), "key: value");
    EXPECT_EQ(trimCharacters("\r\r", " \t\r"), "");
    EXPECT_EQ(trimCharacters("xx", ""), "xx");
}

TEST(Trim, CodePointsByPredicate) {
    auto blank = [](char32_t c) { return c == U' ' || c == U'\u00a0' || c == U'\u3000'; };
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", ""},
        {"\xc2\xa0 \xe3\x80\x80", ""},  // no-break space, space, ideographic space
        {"\xc2\xa0"
         "Caf\xc3\xa9\xe3\x80\x80 ",
         "Caf\xc3\xa9"},        // multi-byte blanks go, é stays
        {" \xa0x ", "\xa0x"},   // a stray byte is not a no-break space
        {" a \xc2", "a \xc2"},  // nor is a sequence cut short
    };
    for (const auto& [text, trimmed] : cases) {
        EXPECT_EQ(trimCodePoints(text, blank), trimmed) << text;
    }
}

TEST(Trim, WhitespaceAndWhitespaceWithLineBreaks) {
    struct Case {
        std::string text, whitespace, withNewlines;
    };
    const std::vector<Case> cases = {
        {"", "", ""},
        {"\tA\xc2\xa0", "A", "A"},  // tab and no-break space (Zs)
        {"\xe2\x80\xaf"
         "A\xe3\x80\x80",
         "A", "A"},                       // narrow no-break and ideographic space
        {"\nA\r", "\nA\r", "A"},          // line breaks: only the second set
        {"A\xc2\x85", "A\xc2\x85", "A"},  // NEL
        {"\xe2\x80\xa8"
         "A\xe2\x80\xa9",
         "\xe2\x80\xa8"
         "A\xe2\x80\xa9",
         "A"},  // Zl, Zp
        {"\x0b\x0c"
         "A",
         "\x0b\x0c"
         "A",
         "A"},  // vertical tab, form feed
        {"\xe2\x80\x8b"
         "A",
         "\xe2\x80\x8b"
         "A",
         "\xe2\x80\x8b"
         "A"},  // zero-width space is Cf
        {" A B ", "A B", "A B"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(trimWhitespace(c.text), c.whitespace) << c.text;
        EXPECT_EQ(trimWhitespaceAndNewlines(c.text), c.withNewlines) << c.text;
    }
}

TEST(DisplayText, ControlsBecomeSpacesAndDirectionControlsGo) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"Laser", "Laser"},
        {"a\tb\nc\x7f"
         "d",
         "a b c d"},
        {"\xe2\x80\xae"
         "FDP.exe",
         "FDP.exe"},                                   // right-to-left override
        {"x\xe2\x81\xa7y\xe2\x81\xa9", "xy"},          // isolates
        {"<b>Caf\xc3\xa9</b>", "<b>Caf\xc3\xa9</b>"},  // markup stays text
        {"Caf\xe9", "Caf\xef\xbf\xbd"},                // Latin-1 byte
        {"\xc0\xaf", "\xef\xbf\xbd"},                  // overlong
        {"\xed\xa0\x80", "\xef\xbf\xbd"},              // surrogate
    };
    for (const auto& [text, shown] : cases) {
        EXPECT_EQ(displayText(text), shown) << text;
    }
}

}  // namespace
}  // namespace tavrin::platform
