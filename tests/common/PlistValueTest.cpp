/*
 * Tests PlistValue's lenient conversions and its text description. truthValue and int32Value are
 * checked against tables of cases, each traced with its description so that a failure names the
 * value. The description tests pin the old-style ASCII plist layout: sorted dictionary keys,
 * four-space indents, quoting only where needed, escaped characters, hex data dumps and dates
 * counted from 2001.
 */
#include <gtest/gtest.h>

#include "common/PlistValue.h"

namespace tavrin {
namespace {

// As the cases pin it, strings skip leading spaces, a sign and then zeros, and the next character
// decides: Y, y, T, t or a nonzero digit means true. So "  -00Y" is true, while "0x1" is false
// because x follows the zero. Numbers are true when nonzero, and data, arrays and dictionaries
// have no truth value.
TEST(PlistValue, TruthValueIsLenient) {
    const std::vector<std::pair<PlistValue, std::optional<bool>>> cases = {
        {true, true},
        {false, false},
        {0, false},
        {-3, true},
        {0.0, false},
        {0.25, true},
        {"YES", true},
        {"yes", true},
        {"True", true},
        {"t", true},
        {"NO", false},
        {"", false},
        {"   y", true},
        {"+0007", true},
        {"-1", true},
        {"000", false},
        {"0x1", false},
        {"  -00Y", true},
        {"2b", true},
        {"nope", false},
        {PlistValue::Data{1}, std::nullopt},
        {PlistValue::Array{}, std::nullopt},
        {PlistValue::Dictionary{}, std::nullopt},
    };
    for (const auto& [value, expected] : cases) {
        SCOPED_TRACE(value.description());
        EXPECT_EQ(value.truthValue(), expected);
    }
}

// Strings give their leading integer after spaces and a sign, 0 if there is none, clamped to the
// int32 range. Reals truncate toward zero and clamp, true gives 1, and dates give nothing.
TEST(PlistValue, Int32ValueTakesTheLeadingInteger) {
    const std::vector<std::pair<PlistValue, std::optional<std::int32_t>>> cases = {
        {"55000", 55000},
        {"  -42abc", -42},
        {"+7", 7},
        {"abc", 0},
        {"", 0},
        {"99999999999", INT32_MAX},
        {"-99999999999", INT32_MIN},
        {std::int64_t{55000}, 55000},
        {true, 1},
        {3.9, 3},
        {-3.9, -3},
        {1e20, INT32_MAX},
        {PlistValue::Date{}, std::nullopt},
    };
    for (const auto& [value, expected] : cases) {
        SCOPED_TRACE(value.description());
        EXPECT_EQ(value.int32Value(), expected);
    }
}

// Keys come out sorted, and strings made only of word characters such as Office_Laser or YES stay
// bare, while one with a space is quoted. An empty dictionary keeps its braces on two lines, and
// an absent optional prints as (null).
TEST(PlistValue, DescriptionIsOldStyleAsciiPlist) {
    PlistValue record(PlistValue::Dictionary{
        {"TYPE", "LOCAL"}, {"NAME", "Office Laser"}, {"SHARING", "YES"}, {"QUEUENAME", "Office_Laser"}});
    EXPECT_EQ(record.description(),
              "{\n"
              "    NAME = \"Office Laser\";\n"
              "    QUEUENAME = Office_Laser;\n"
              "    SHARING = YES;\n"
              "    TYPE = LOCAL;\n"
              "}");
    EXPECT_EQ(PlistValue(PlistValue::Dictionary{}).description(), "{\n}");
    EXPECT_EQ(describe(std::optional<PlistValue>()), "(null)");
}

// Nested containers begin on the key's line after the key's indent plus their own. The UTF-8 key
// is quoted with its code point as \U00e9, quote, backslash and newline become backslash escapes,
// and true prints as 1.
TEST(PlistValue, DescriptionNestsAndQuotes) {
    PlistValue nested(PlistValue::Dictionary{
        {"Beta", PlistValue::Dictionary{{"FOLDER", "/srv/pdf"}}},
        {"list", PlistValue::Array{PlistValue(1), PlistValue("two words")}},
        {"odd", "say \"hi\"\\\n"},
        {"caf\xc3\xa9", ""},
        {"on", true},
        {"r", 0.5},
    });
    EXPECT_EQ(nested.description(),
              "{\n"
              "    Beta =     {\n"
              "        FOLDER = \"/srv/pdf\";\n"
              "    };\n"
              "    \"caf\\U00e9\" = \"\";\n"
              "    list =     (\n"
              "        1,\n"
              "        \"two words\"\n"
              "    );\n"
              "    odd = \"say \\\"hi\\\"\\\\\\n\";\n"
              "    on = 1;\n"
              "    r = 0.5;\n"
              "}");
}

// Data prints its length and hex bytes in groups of four. The 40-byte case shows the long form:
// four groups (16 bytes), an ellipsis, then the last eight bytes, ending in 01 and a trailing
// space.
TEST(PlistValue, DescriptionOfDataAndDates) {
    EXPECT_EQ(PlistValue(PlistValue::Data{0x62, 0x70, 0x6c, 0x69, 0x73}).description(),
              "{length = 5, bytes = 0x62706c69 73}");
    PlistValue::Data long_(40, 0xab);
    long_.back() = 0x01;
    EXPECT_EQ(PlistValue(long_).description(),
              "{length = 40, bytes = 0xabababab abababab abababab abababab ... abababab ababab01 }");
    EXPECT_EQ(PlistValue(PlistValue::Date{0}).description(), "2001-01-01 00:00:00 +0000");
}

}  // namespace
}  // namespace tavrin
