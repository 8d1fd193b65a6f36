/*
 * Tests that KeyedArchive::archive writes a binary property list in the NSKeyedArchiver layout,
 * and that KeyedArchive::unarchive reads back both its own output and object tables built by hand.
 * archiveOf wraps a given $objects array in the top-level dictionary, so a test can lay out UIDs,
 * class chains and bad references directly. The tests also check that malformed input yields an
 * empty result and that self-referencing or exponentially shared graphs neither crash nor hang the
 * decoder.
 */
#include <gtest/gtest.h>

#include "common/KeyedArchive.h"
#include "common/PropertyList.h"

namespace tavrin {
namespace {

using Dict = PlistValue::Dictionary;
using Array = PlistValue::Array;
using Uid = PlistValue::Uid;

// Every table in these tests puts "$null" at index 0, so the default root of 1 names the first
// real object; passing 0 or 99 builds the "root is $null" and "root out of range" cases.
std::string archiveOf(Array objects, std::uint64_t root = 1) {
    return PropertyList::toBinary(Dict{{"$archiver", "NSKeyedArchiver"},
                                       {"$version", 100000},
                                       {"$top", Dict{{"root", Uid{root}}}},
                                       {"$objects", std::move(objects)}});
}

// Walks the written archive by hand: the top-level keys, the "$null" slot, UIDs into the object
// table, and the class records each object points to.
TEST(KeyedArchive, LayoutIsFoundations) {
    std::string bytes = KeyedArchive::archive({"PrinterConfig", "NSObject"},
                                              Dict{{"PARAMETERS", Dict{{"NAME", "A"}}}, {"scale", 1.5}});
    ASSERT_TRUE(bytes.starts_with("bplist00"));
    auto plist = PropertyList::parse(bytes);
    ASSERT_TRUE(plist && plist->isDictionary());
    const Dict& top = *plist->asDictionary();
    EXPECT_EQ(top.at("$archiver"), PlistValue("NSKeyedArchiver"));
    EXPECT_EQ(top.at("$version"), PlistValue(100000));
    EXPECT_EQ(top.at("$top"), PlistValue(Dict{{"root", Uid{1}}}));
    const Array& objects = *top.at("$objects").asArray();
    EXPECT_EQ(objects[0], PlistValue("$null"));
    const Dict& root = *objects[1].asDictionary();
    EXPECT_EQ(root.at("scale"), PlistValue(1.5));  // scalars inline
    // A nested dictionary is not stored inline; it is a UID into the table. Using objects.at makes
    // a bad index throw and fail the test instead of reading past the end.
    const Dict& parameters = *objects.at(root.at("PARAMETERS").asUid()->value).asDictionary();
    EXPECT_TRUE(parameters.at("NS.keys").isArray());
    EXPECT_TRUE(parameters.at("NS.objects").isArray());
    const Dict& dictionaryClass = *objects.at(parameters.at("$class").asUid()->value).asDictionary();
    EXPECT_EQ(dictionaryClass.at("$classname"), PlistValue("NSMutableDictionary"));
    const Dict& rootClass = *objects.at(root.at("$class").asUid()->value).asDictionary();
    // The class list passed to archive becomes the $classes chain in order, most derived name
    // first.
    EXPECT_EQ(rootClass.at("$classes"),
              PlistValue(Array{PlistValue("PrinterConfig"), PlistValue("NSObject")}));
}

TEST(KeyedArchive, RoundTripsNestedValues) {
    Dict fields{
        {"PARAMETERS", Dict{{"NAME", "Caf\xc3\xa9"},
                            {"blob", PlistValue::Data{9, 8, 7}},
                            {"list", Array{PlistValue("x"), PlistValue(3), PlistValue(Dict{{"k", true}})}},
                            {"when", PlistValue::Date{1000.5}}}},
        {"count", 7}};
    // The whole field dictionary is compared, so UTF-8 text, data, a date, a mixed array and a
    // nested dictionary must each come back equal after archiving.
    auto object = KeyedArchive::unarchive(KeyedArchive::archive({"Thing", "NSObject"}, fields));
    ASSERT_TRUE(object);
    EXPECT_EQ(object->className(), "Thing");
    EXPECT_EQ(object->fields, fields);
}

TEST(KeyedArchive, DecodesWhatFoundationWrites) {
    // Uniqued strings, a class chain shared by two objects, NSMutableString and NSMutableData objects
    // and a nil value, as Foundation's archiver lays them out.
    Array objects{
        PlistValue("$null"),
        Dict{{"$class", Uid{7}}, {"PARAMETERS", Uid{2}}, {"missing", Uid{0}}},
        Dict{{"$class", Uid{6}},
             {"NS.keys", Array{PlistValue(Uid{3}), PlistValue(Uid{4}), PlistValue(Uid{8})}},
             {"NS.objects", Array{PlistValue(Uid{5}), PlistValue(Uid{5}), PlistValue(Uid{9})}}},
        PlistValue("NAME"),
        PlistValue("QUEUENAME"),
        PlistValue("Office"),
        Dict{{"$classname", "NSMutableDictionary"},
             {"$classes",
              Array{PlistValue("NSMutableDictionary"), PlistValue("NSDictionary"), PlistValue("NSObject")}}},
        Dict{{"$classname", "PrinterConfig"},
             {"$classes", Array{PlistValue("PrinterConfig"), PlistValue("NSObject")}}},
        PlistValue("PRINTINFO"),
        Dict{{"$class", Uid{10}}, {"NS.data", PlistValue::Data{1, 2}}},
        Dict{{"$classname", "NSMutableData"},
             {"$classes", Array{PlistValue("NSMutableData"), PlistValue("NSData"), PlistValue("NSObject")}}},
    };
    auto object = KeyedArchive::unarchive(archiveOf(objects));
    ASSERT_TRUE(object);
    EXPECT_EQ(object->className(), "PrinterConfig");
    // Three things are traced here. "missing" points at UID 0 ("$null") and so vanishes. UID 5
    // appears as two values and decodes twice to "Office". The NSMutableData object at 9 decodes
    // to its raw bytes.
    EXPECT_EQ(
        object->fields,
        (Dict{{"PARAMETERS",
               Dict{{"NAME", "Office"}, {"PRINTINFO", PlistValue::Data{1, 2}}, {"QUEUENAME", "Office"}}}}));
}

TEST(KeyedArchive, RejectsWhatIsNoArchive) {
    const Array goodClass{PlistValue("$null"), Dict{{"$class", Uid{2}}},
                          Dict{{"$classname", "X"}, {"$classes", Array{PlistValue("X")}}}};
    // Each input must make unarchive return an empty result, and SCOPED_TRACE names the case that
    // did not.
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"empty", ""},
        {"garbage", "definitely not"},
        {"plain plist", PropertyList::toBinary(Dict{{"a", 1}})},
        {"root out of range", archiveOf(goodClass, 99)},
        {"root is $null", archiveOf(goodClass, 0)},
        {"root without class", archiveOf(Array{PlistValue("$null"), Dict{{"a", 1}}})},
        {"class out of range", archiveOf(Array{PlistValue("$null"), Dict{{"$class", Uid{50}}}})},
        {"root not an object", archiveOf(Array{PlistValue("$null"), PlistValue("text")})},
        {"wrong archiver",
         PropertyList::toBinary(
             Dict{{"$archiver", "Other"}, {"$top", Dict{{"root", Uid{1}}}}, {"$objects", goodClass}})},
    };
    for (const auto& [label, bytes] : cases) {
        SCOPED_TRACE(label);
        EXPECT_FALSE(KeyedArchive::unarchive(bytes));
    }
    // The same goodClass table with a valid root does decode. So each rejection above comes from
    // its one defect and not from the base table.
    EXPECT_TRUE(KeyedArchive::unarchive(archiveOf(goodClass)));
}

TEST(KeyedArchive, SurvivesHostileReferences) {
    // A dictionary that contains itself, references out of range, keys that are not strings.
    Array objects{
        PlistValue("$null"),
        Dict{{"$class", Uid{3}}, {"loop", Uid{2}}, {"far", Uid{1000}}},
        Dict{{"$class", Uid{4}},
             {"NS.keys", Array{PlistValue(Uid{2}), PlistValue(Uid{5})}},
             {"NS.objects", Array{PlistValue(Uid{2}), PlistValue(Uid{2})}}},
        Dict{{"$classname", "X"}, {"$classes", Array{PlistValue("X")}}},
        Dict{{"$classname", "NSDictionary"}, {"$classes", Array{PlistValue("NSDictionary")}}},
        PlistValue("self"),
    };
    // Object 2 lists itself as a key and a value, and its second key, UID 5, is the string "self".
    // The first key, UID 2, is a dictionary and not a string.
    auto object = KeyedArchive::unarchive(archiveOf(objects));
    ASSERT_TRUE(object);
    // An out-of-range reference drops only that field; the object itself still decodes.
    EXPECT_FALSE(object->field("far"));
    ASSERT_TRUE(object->field("loop"));

    // Sixty dictionaries, each holding the next one twice: 2^60 paths must not be walked.
    Array chain{PlistValue("$null"), Dict{{"$class", Uid{2}}, {"next", Uid{4}}},
                Dict{{"$classname", "X"}, {"$classes", Array{PlistValue("X")}}},
                Dict{{"$classname", "NSDictionary"}, {"$classes", Array{PlistValue("NSDictionary")}}},
                PlistValue("k")};
    // Indices 0 to 4 already exist, so the first link lands at 5 and points twice to 6. The last,
    // at 64, points to 65, which becomes "end". Both keys are UID 4, "k".
    for (std::uint64_t level = 0; level < 60; ++level) {
        const std::uint64_t self = chain.size();
        // Built entry by entry: GCC 12 sees a false "maybe uninitialized" in this braced form.
        Dict link;
        link.emplace("$class", Uid{3});
        link.emplace("NS.keys", Array(2, PlistValue(Uid{4})));
        link.emplace("NS.objects", Array(2, PlistValue(Uid{self + 1})));
        chain.emplace_back(std::move(link));
    }
    chain.push_back(PlistValue("end"));
    // The root's "next" is redirected from 4, "k", to 5, the first link of the chain.
    chain[1] = Dict{{"$class", Uid{2}}, {"next", Uid{5}}};
    // No result is asserted. The test only passes if decoding ends, which a walk of every path
    // through the 60 doubled links would not.
    KeyedArchive::unarchive(archiveOf(chain));  // returns quickly, whatever it answers
}

}  // namespace
}  // namespace tavrin
