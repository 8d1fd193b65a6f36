// UTF-8: the lenient decoder on well-formed and broken input, the strict check, and counting.
#include <gtest/gtest.h>

#include "platform/text/Utf8.h"

using tavrin::platform::Utf8;

namespace {

TEST(Utf8, NextDecodesOrTakesABrokenByteAlone) {
    struct Case {
        std::string text;
        char32_t value;
        std::size_t length;
        bool wellFormed;
    };
    const std::vector<Case> cases = {
        {"A", U'A', 1, true},
        {"\xc3\xbc", U'\u00fc', 2, true},
        {"\xe2\x82\xac", U'\u20ac', 3, true},
        {"\xf0\x9f\x96\xa8", U'\U0001F5A8', 4, true},
        {"\xc0\xaf", 0x2F, 2, true},               // overlong: decoded as it stands
        {"\xed\xa0\x80", 0xD800, 3, true},         // surrogate: decoded as it stands
        {"\x80", 0x80, 1, false},                  // continuation byte first
        {"\xf8\x88\x80\x80\x80", 0xF8, 1, false},  // no such lead
        {"\xe2\x82", 0xE2, 1, false},              // cut short by the end
        {"\xe2(\xac", 0xE2, 1, false},             // cut short by a byte that does not continue it
    };
    for (const auto& c : cases) {
        const auto sequence = Utf8::next(c.text, 0);
        EXPECT_EQ(sequence.value, c.value) << c.text;
        EXPECT_EQ(sequence.length, c.length) << c.text;
        EXPECT_EQ(sequence.wellFormed(), c.wellFormed) << c.text;
    }
}

TEST(Utf8, IsValidOnlyForShortestScalarValues) {
    for (const std::string good :
         {"", "plain", "B\xc3\xbcro \xe2\x82\xac \xf0\x9f\x96\xa8", "\xf4\x8f\xbf\xbf"}) {
        EXPECT_TRUE(Utf8::isValid(good)) << good;
    }
    for (const std::string bad : {"\xff", "a\xc3", "\xc3(", "\xc0\xaf", "\xe0\x80\xaf", "\xed\xa0\x80",
                                  "\xf4\x90\x80\x80", "\xf8\x88\x80\x80\x80", "\x80"}) {
        EXPECT_FALSE(Utf8::isValid(bad)) << bad;
    }
}

TEST(Utf8, CountsAndCutsBySequences) {
    const std::string text = "a\xc3\xbc\xe2\x82\xac\x80z";  // a, ü, €, a stray byte, z
    EXPECT_EQ(Utf8::characterCount(text), 5u);
    EXPECT_EQ(Utf8::bytesOfCharacters(text, 0), 0u);
    EXPECT_EQ(Utf8::bytesOfCharacters(text, 2), 3u);
    EXPECT_EQ(Utf8::bytesOfCharacters(text, 4), 7u);
    EXPECT_EQ(Utf8::bytesOfCharacters(text, 99), text.size());
}

TEST(Utf8, TruncateKeepsWholeSequences) {
    const std::string text = "a\xc3\xbc\xe2\x82\xac";  // a, ü, €: 1 + 2 + 3 bytes
    const std::vector<std::pair<std::size_t, std::string_view>> cases = {
        {0, ""}, {1, "a"}, {2, "a"}, {3, "a\xc3\xbc"}, {5, "a\xc3\xbc"}, {6, text}, {99, text},
    };
    for (const auto& [maxBytes, prefix] : cases) {
        EXPECT_EQ(Utf8::truncate(text, maxBytes), prefix) << maxBytes;
    }
    EXPECT_EQ(Utf8::truncate("\x80\x80", 1), "\x80");  // stray bytes stand alone
}

}  // namespace
