// Trimming: by bytes (spaces and tabs, or any set) and by code points with a predicate.
#include <gtest/gtest.h>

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

}  // namespace
}  // namespace tavrin::platform
