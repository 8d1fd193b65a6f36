/*
 * Checks the TXT record wire form, in which each entry is a length byte followed by "key=value"
 * and entries come out in the byte order of their keys. Entries that cannot be written are left
 * out and reported. Malformed bytes are decoded without reading past their end. A dictionary form
 * tells a bare key apart from a key with an empty value.
 */
#include <gtest/gtest.h>

#include "platform/dnssd/TxtRecord.h"

namespace tavrin::test {
namespace {

using platform::TxtRecord;

TEST(TxtRecord, EncodesEntriesAsLengthPrefixedKeyValuePairs) {
    const auto wire = TxtRecord::encode({{"rp", "printers/A"}, {"qtotal", "1"}});
    // "qtotal" sorts before "rp". Each length byte counts the key, the "=" and the value:
    // "qtotal=1" is 8 bytes and "rp=printers/A" is 13.
    const std::vector<std::uint8_t> expected = {8,   'q', 't', 'o', 't', 'a', 'l', '=', '1', 13,  'r', 'p',
                                                '=', 'p', 'r', 'i', 'n', 't', 'e', 'r', 's', '/', 'A'};
    EXPECT_EQ(wire, expected);
    EXPECT_EQ(TxtRecord::decode(wire), (TxtRecord::Entries{{"rp", "printers/A"}, {"qtotal", "1"}}));
}

TEST(TxtRecord, LeavesOutEntriesThatCannotBeWritten) {
    std::vector<std::string> skipped;
    const std::string fits(255 - 2, 'x');  // "k=" + 253 bytes = 255
    const auto wire =
        TxtRecord::encode({{"k", fits}, {"long", std::string(251, 'y')}, {"", "v"}, {"a=b", "c"}}, &skipped);
    EXPECT_EQ(TxtRecord::decode(wire), (TxtRecord::Entries{{"k", fits}}));
    EXPECT_EQ(skipped, (std::vector<std::string>{"", "a=b", "long"}));
    // With no entries, the record is still one zero-length entry, a single 0 byte.
    EXPECT_EQ(TxtRecord::encode({}), std::vector<std::uint8_t>{0});
    skipped.clear();
    const auto text = TxtRecord::encode(
        {{"note", "Caf\xe9"}, {"n\xff", "v"}, {"rp", "\xed\xa0\x80"}, {"ok", "caf\u00e9"}}, &skipped);
    EXPECT_EQ(TxtRecord::decode(text), (TxtRecord::Entries{{"ok", "caf\u00e9"}}));
    EXPECT_EQ(skipped, (std::vector<std::string>{"note", "n\xff", "rp"}));  // in the order of the keys' bytes
}

TEST(TxtRecord, DecodesUntrustedBytesWithinTheirBounds) {
    // A zero-length entry decodes to nothing. A lone 255 claims more bytes than follow, so reading
    // ends with no entries.
    const std::vector<std::pair<std::vector<std::uint8_t>, TxtRecord::Entries>> cases = {
        // An entry whose length runs past the end ends the reading.
        {{3, 'a', '=', '1', 0, 4, 'f', 'l', 'a', 'g', 9, 'b', '='}, {{"a", "1"}, {"flag", ""}}},
        // The first of two equal keys wins; an entry without a key is ignored.
        {{3, 'k', '=', '1', 3, 'k', '=', '2', 2, '=', 'x'}, {{"k", "1"}}},
        {{}, {}},
        {{0}, {}},
        {{255}, {}},
    };
    for (const auto& [wire, expected] : cases) {
        EXPECT_EQ(TxtRecord::decode(wire), expected);
    }
}

TEST(TxtRecord, ParsesADictionaryThatTellsKeysWithoutValuesApart) {
    using Dictionary = TxtRecord::Dictionary;
    // A key without "=" maps to nullopt, while "note=" maps to an empty string. Unlike decode, a
    // length that runs past the end makes the whole result nullopt instead of keeping the entries
    // read so far.
    const std::vector<std::pair<std::vector<std::uint8_t>, std::optional<Dictionary>>> cases = {
        {{3, 'U', 'R', 'F', 4, 'n', 'o', 't', 'e', 5, 'p', 'd', 'l', '=', 'x'},
         Dictionary{{"URF", std::nullopt}, {"note", std::nullopt}, {"pdl", "x"}}},
        {{5, 'n', 'o', 't', 'e', '=', 0, 3, 'k', '=', '1', 3, 'k', '=', '2', 2, '=', 'x'},
         Dictionary{{"note", ""}, {"k", "1"}}},
        {{0}, Dictionary{}},
        {{}, Dictionary{}},
        {{3, 'a', '=', '1', 9, 'b', '='}, std::nullopt},  // a length past the end: unreadable
    };
    for (const auto& [wire, expected] : cases) {
        EXPECT_EQ(TxtRecord::parseDictionary(wire), expected);
    }
    // Records that hold only zero-length entries count as having none. One entry with bytes, even
    // after an empty one, is enough.
    EXPECT_FALSE(TxtRecord::hasEntries({}));
    EXPECT_FALSE(TxtRecord::hasEntries({0}));
    EXPECT_FALSE(TxtRecord::hasEntries({0, 0}));
    EXPECT_TRUE(TxtRecord::hasEntries({0, 3, 'U', 'R', 'F'}));
}

}  // namespace
}  // namespace tavrin::test
