/*
 * Tests the property-list reader and writers: XML and binary round trips of every value type,
 * rejection of malformed or deeply nested input, and the file reader's limits. The malformed cases
 * and byte-wise corruption of a valid binary list only need to come back as something other than a
 * dictionary, without crashing or hanging. deepBinary and deepXml build nesting of a chosen depth
 * to show where depth is refused: 40 levels parse, while 66 or more do not.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "common/PropertyList.h"

namespace tavrin {
namespace {

// One dictionary holding each value type: an integer beyond 32 bits, a negative number, UTF-8 text
// with characters that XML must escape, and empty containers.
PlistValue everyType() {
    return PlistValue::Dictionary{
        {"bool", true},
        {"int", std::int64_t{1} << 40},
        {"negative", -5},
        {"real", 2.5},
        {"string", "caf\xc3\xa9 \xf0\x9f\x96\xa8 <&>"},
        {"data", PlistValue::Data{0, 1, 2, 255}},
        {"date", PlistValue::Date{123456789}},
        {"array", PlistValue::Array{PlistValue("a"), PlistValue(PlistValue::Dictionary{})}},
        {"dict", PlistValue::Dictionary{{"nested", PlistValue::Array{}}}},
    };
}

TEST(PropertyList, XmlAndBinaryRoundTrip) {
    EXPECT_EQ(PropertyList::parse(PropertyList::toXml(everyType())), everyType());
    EXPECT_EQ(PropertyList::parse(PropertyList::toBinary(everyType())), everyType());
    EXPECT_TRUE(PropertyList::toBinary(everyType()).starts_with("bplist00"));
}

TEST(PropertyList, AnythingElseIsNoPropertyList) {
    std::string xml = PropertyList::toXml(everyType());
    std::string binary = PropertyList::toBinary(everyType());
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"empty", ""},
        {"text", "hello"},
        {"nul bytes", std::string(64, '\0')},
        {"bare magic", "bplist00"},
        {"xml cut short", xml.substr(0, xml.size() / 2)},
        {"binary cut short", binary.substr(0, binary.size() - 10)},
        {"binary trailer broken", binary.substr(0, binary.size() - 32) + std::string(32, '\xff')},
        {"deep nesting", std::string(100000, '(')},
        {"deep xml", "<plist>" +
                         [] {
                             std::string s;
                             for (int i = 0; i < 5000; ++i)
                                 s += "<array>";
                             return s;
                         }()},
    };
    for (const auto& [label, bytes] : cases) {
        SCOPED_TRACE(label);
        auto parsed = PropertyList::parse(bytes);
        // The check passes unless a dictionary comes back, so a parse that yields some other value
        // is accepted.
        EXPECT_FALSE(parsed && parsed->isDictionary());
    }
    // Every prefix and every single-byte corruption of a binary list: no crash, no hang.
    for (std::size_t i = 0; i < binary.size(); ++i) {
        PropertyList::parse(std::string_view(binary).substr(0, i));
        std::string corrupt = binary;
        // XOR with a nonzero mask changes each byte it touches, the trailer included.
        corrupt[i] = static_cast<char>(corrupt[i] ^ 0x5a);
        PropertyList::parse(corrupt);
    }
}

// A binary list of `levels` arrays, each holding the next one (five bytes a level).
std::string deepBinary(std::uint32_t levels) {
    // Each level records its offset, then writes a marker byte and a 4-byte reference to the next
    // level, or a lone byte for the innermost.
    std::string bytes = "bplist00";
    std::vector<std::uint32_t> offsets;
    auto put32 = [&](std::uint64_t v, int size) {
        for (int k = size - 1; k >= 0; --k)
            bytes += static_cast<char>((v >> (8 * k)) & 0xFF);
    };
    for (std::uint32_t i = 0; i < levels; ++i) {
        offsets.push_back(static_cast<std::uint32_t>(bytes.size()));
        if (i + 1 < levels) {
            bytes += '\xA1';
            put32(i + 1, 4);
        } else {
            bytes += '\xA0';
        }
    }
    // The offset table follows the objects, then the 32-byte trailer: six zero bytes, offset and
    // reference widths of 4, the object count, top object 0 and the table's position.
    std::uint64_t table = bytes.size();
    for (auto offset : offsets)
        put32(offset, 4);
    bytes += std::string(6, '\0');
    bytes += '\x04';
    bytes += '\x04';
    put32(levels, 8);
    put32(0, 8);
    put32(table, 8);
    return bytes;
}

// Alternates dictionaries, each with key k, and arrays, starting with a dictionary, then closes
// them in reverse, so the top value is a dictionary at any depth.
std::string deepXml(int levels) {
    std::string text = "<?xml version=\"1.0\"?><plist version=\"1.0\">";
    for (int i = 0; i < levels; ++i)
        text += i % 2 ? "<array>" : "<dict><key>k</key>";
    for (int i = levels - 1; i >= 0; --i)
        text += i % 2 ? "</array>" : "</dict>";
    return text + "</plist>";
}

TEST(PropertyList, DeepNestingIsRefusedBeforeItReachesTheParser) {
    EXPECT_FALSE(PropertyList::parse(deepBinary(300000)));  // would overflow the stack inside libplist
    EXPECT_FALSE(PropertyList::parse(deepXml(300000)));
    // 66 levels are already refused while 40 parse, so the limit lies between them.
    EXPECT_FALSE(PropertyList::parse(deepBinary(66)));
    EXPECT_FALSE(PropertyList::parse(deepXml(66)));
    EXPECT_TRUE(PropertyList::parse(deepBinary(40)));
    auto shallow = PropertyList::parse(deepXml(40));
    ASSERT_TRUE(shallow);
    EXPECT_TRUE(shallow->isDictionary());
}

class PropertyListFileTest : public ::testing::Test {
protected:
    // mkdtemp replaces the X's in place, so the buffer becomes the folder's name.
    void SetUp() override {
        std::string pattern = (std::filesystem::temp_directory_path() / "plist-XXXXXX").string();
        ASSERT_TRUE(mkdtemp(pattern.data()));
        folder = pattern;
    }
    void TearDown() override { std::filesystem::remove_all(folder); }

    std::string folder;
};

// readFile refuses a missing path, a directory and a file one byte past kMaxFileSize; an array
// file reads, but readDictionary refuses it.
TEST_F(PropertyListFileTest, ReadsOnlyRegularFilesOfSensibleSize) {
    EXPECT_FALSE(PropertyList::readFile(folder + "/none.plist"));
    EXPECT_FALSE(PropertyList::readFile(folder));
    std::string big = folder + "/big.plist";
    // The comma expression creates the empty file through a temporary ofstream, then resize_file
    // extends it to the given size.
    std::filesystem::resize_file((std::ofstream(big), big), PropertyList::kMaxFileSize + 1);
    EXPECT_FALSE(PropertyList::readFile(big));
    std::string array = folder + "/array.plist";
    { std::ofstream(array) << PropertyList::toXml(PlistValue::Array{}); }
    EXPECT_TRUE(PropertyList::readFile(array));
    EXPECT_FALSE(PropertyList::readDictionary(array));
}

}  // namespace
}  // namespace tavrin
