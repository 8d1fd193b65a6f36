/*
 * Checks the IPP message classes byte for byte: IppRequest decoding a raw body into indexed
 * attribute groups plus trailing document data, how it handles malformed bodies, the 0x0400 answer
 * IppOperations::respond builds from them, IppResponse encoding back to bytes, and the text forms
 * of IppAttribute. Bodies are built with IppBody, whose header, byte, attribute, integer, u16, u32
 * and text calls append fields in wire order, so each expected byte sequence can be read off the
 * builder chain. Decoding tests pass the bytes to the IppRequest constructor and inspect
 * attributeGroups() and jobData(). Encoding tests add attributes to an IppResponse and compare
 * responseData() with a body built the same way.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "tavrinDaemon/IppOperations.h"
#include "tavrinDaemon/IppRequest.h"
#include "tavrinDaemon/IppResponse.h"
#include "tests/tavrinDaemon/IppBody.h"

using tavrin::IppAttribute;
using tavrin::IppAttributeList;
using tavrin::IppOperations;
using tavrin::IppRequest;
using tavrin::IppResponse;
using tavrin::test::IppBody;
using Bytes = std::vector<std::uint8_t>;

namespace {

// Collects the attribute names of one group in order, using "<absent>" where attrName() is an
// empty optional, so a whole group can be checked with one EXPECT_EQ.
std::vector<std::string> names(const IppAttributeList& list) {
    std::vector<std::string> out;
    for (const auto& attribute : list) {
        out.push_back(attribute->attrName().value_or("<absent>"));
    }
    return out;
}

// Header with version 0x0200, operation 0x0002 and request id 1; the malformed-body test expects
// this version and request id to be echoed in the answer.
IppBody printJobHeader() {
    return IppBody().header(0x0200, 0x0002, 1);
}

}  // namespace

// ---- decoding ----

TEST(IppRequestDecoding, HeaderOnlyBody) {
    // Nine bytes: two of version, two of operation, four of request id (7), then end tag 0x03 with
    // nothing after it, so every group is empty and there is no document.
    const Bytes body{0x02, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x07, 0x03};
    IppRequest request(body);
    EXPECT_FALSE(request.isMalformed());
    EXPECT_EQ(request.version(), 0x0200);
    EXPECT_EQ(request.operationId(), 2);
    EXPECT_EQ(request.requestId(), 7);
    for (const auto& list : request.attributeGroups()) {
        EXPECT_TRUE(list.empty());
    }
    EXPECT_TRUE(request.jobData().empty());
}

TEST(IppRequestDecoding, GroupsAndDocumentData) {
    // Delimiter 0x01 opens group 1 and 0x02 opens group 2; the bytes after end tag 0x03 become job
    // data, here the four ASCII bytes of "%PDF".
    const auto body = printJobHeader()
                          .byte(0x01)
                          .attribute(0x42, "job-name", "a")
                          .byte(0x02)
                          .attribute(0x44, "sides", "two-sided-long-edge")
                          .byte(0x03)
                          .text("%PDF")
                          .bytes();
    IppRequest request(body);
    ASSERT_FALSE(request.isMalformed()) << request.malformedReason();
    const auto& groups = request.attributeGroups();
    ASSERT_EQ(groups[1].size(), 1u);
    ASSERT_EQ(groups[2].size(), 1u);
    EXPECT_EQ(groups[1][0]->attrName(), "job-name");
    EXPECT_EQ(groups[1][0]->valueType(), IppAttribute::kString);
    EXPECT_EQ(groups[1][0]->attrStringValue(), "a");
    EXPECT_EQ(groups[1][0]->attrTag(), 0x42);
    EXPECT_EQ(groups[2][0]->attrStringValue(), "two-sided-long-edge");
    EXPECT_EQ(request.jobData(), (Bytes{0x25, 0x50, 0x44, 0x46}));
    // The document may itself contain 0x03 and delimiter-like bytes: they are data.
    const auto withTags = printJobHeader().byte(0x03).byte(0x01).byte(0x03).bytes();
    EXPECT_EQ(IppRequest(withTags).jobData(), (Bytes{0x01, 0x03}));
}

TEST(IppRequestDecoding, DelimitersInAnyOrderAppendToTheirList) {
    // Each delimiter byte selects the group whose index equals its value. A second 0x01 therefore
    // appends to group 1 in arrival order, and 0x00 fills group 0. Group 3 stays empty because
    // 0x03 ends the attributes instead.
    const auto body = printJobHeader()
                          .byte(0x01)
                          .attribute(0x47, "attributes-charset", "utf-8")
                          .byte(0x02)
                          .attribute(0x44, "sides", "one-sided")
                          .byte(0x01)
                          .attribute(0x42, "job-name", "late")
                          .byte(0x00)
                          .attribute(0x44, "reserved", "x")
                          .byte(0x04)
                          .attribute(0x41, "printer-info", "y")
                          .byte(0x02)  // a delimiter followed at once by another adds nothing
                          .byte(0x05)  // as does one without a list, when no attribute follows it
                          .byte(0x03)
                          .bytes();
    IppRequest request(body);
    ASSERT_FALSE(request.isMalformed()) << request.malformedReason();
    const auto& groups = request.attributeGroups();
    EXPECT_EQ(names(groups[0]), std::vector<std::string>{"reserved"});
    EXPECT_EQ(names(groups[1]), (std::vector<std::string>{"attributes-charset", "job-name"}));
    EXPECT_EQ(names(groups[2]), std::vector<std::string>{"sides"});
    EXPECT_TRUE(groups[3].empty());
    EXPECT_EQ(names(groups[4]), std::vector<std::string>{"printer-info"});
}

TEST(IppRequestDecoding, ValuesByTag) {
    // The list indexes as follows: 0 and 1 are sides, 2 copies, 3 finishings, 4 fidelity, 5 a
    // hand-built range (tag 0x33, name length 11, value length 8, bounds 2 and 5), 6 no-value, 7
    // and 8 octets, 9 and 10 text with non-ASCII bytes.
    const auto body = printJobHeader()
                          .byte(0x02)
                          .attribute(0x44, "sides", "one-sided")
                          .attribute(0x44, "", "two-sided-short-edge")  // additional value
                          .integer(0x21, "copies", 0xFFFFFFFF)
                          .integer(0x23, "finishings", 3)
                          .attribute(0x22, "fidelity", std::string_view("\x01", 1))
                          .byte(0x33)
                          .u16(11)
                          .text("page-ranges")
                          .u16(8)
                          .u32(2)
                          .u32(5)
                          .attribute(0x13, "no-value", "")
                          .attribute(0x34, "media-col", "")
                          .attribute(0x37, "", "")
                          .attribute(0x42, "job-name", "R\xC3\xA9sum\xC3\xA9")
                          .attribute(0x42, "n\xC3\xA4me", "ascii")
                          .byte(0x03)
                          .bytes();
    IppRequest request(body);
    ASSERT_FALSE(request.isMalformed()) << request.malformedReason();
    const auto& list = request.attributeGroups()[2];
    // An attribute with an empty name is an additional value, yet it is kept as its own entry, so
    // the two sides values count as two of the 11.
    ASSERT_EQ(list.size(), 11u);

    EXPECT_EQ(list[1]->attrName(), "");
    EXPECT_EQ(list[1]->attrStringValue(), "two-sided-short-edge");

    struct Integer {
        std::size_t index;
        std::int64_t value;
    };
    // Integers decode as unsigned 32-bit values: 0xFFFFFFFF reads as 4294967295, not -1. The
    // one-byte boolean 0x01 at index 4 also reads as integer 1.
    for (const auto& [index, value] : {Integer{2, 4294967295}, Integer{3, 3}, Integer{4, 1}}) {
        EXPECT_EQ(list[index]->valueType(), IppAttribute::kInteger) << index;
        EXPECT_EQ(list[index]->attrIntValue(), value) << index;
    }

    EXPECT_EQ(list[5]->valueType(), IppAttribute::kRange);
    EXPECT_EQ(list[5]->attrLowerIntValue(), 2);
    EXPECT_EQ(list[5]->attrUpperIntValue(), 5);

    // Tag 0x13 carries no value and decodes as an empty string, not as octets.
    EXPECT_EQ(list[6]->valueType(), IppAttribute::kString);
    EXPECT_EQ(list[6]->attrStringValue(), "");

    // Tags 0x34 and 0x37 with empty values both give empty octets; only index 7 carries a name.
    for (std::size_t index : {7u, 8u}) {
        EXPECT_EQ(list[index]->valueType(), IppAttribute::kOctets);
        EXPECT_TRUE(list[index]->attrOctetValue().empty());
    }
    EXPECT_EQ(list[7]->attrName(), "media-col");

    // Text is 7-bit ASCII only: a byte above 0x7F leaves the value or name absent.
    EXPECT_EQ(list[9]->valueType(), IppAttribute::kString);
    EXPECT_FALSE(list[9]->attrStringValue().has_value());
    EXPECT_FALSE(list[10]->attrName().has_value());
    EXPECT_EQ(list[10]->attrStringValue(), "ascii");
}

// Lookup takes a group index and an exact, case-sensitive name. The first of two duplicates wins.
// Index 5 or -1 gives nullptr rather than throwing.
TEST(IppRequestDecoding, AttributeNamedFindsTheFirstExactMatch) {
    const auto body = printJobHeader()
                          .byte(0x01)
                          .attribute(0x42, "job-name", "first")
                          .attribute(0x42, "job-name", "second")
                          .attribute(0x42, "Job-Name", "other case")
                          .byte(0x03)
                          .bytes();
    IppRequest request(body);
    ASSERT_NE(request.attributeNamed(1, "job-name"), nullptr);
    EXPECT_EQ(request.attributeNamed(1, "job-name")->attrStringValue(), "first");
    EXPECT_EQ(request.attributeNamed(2, "job-name"), nullptr);
    EXPECT_EQ(request.attributeNamed(1, "job"), nullptr);
    EXPECT_EQ(request.attributeNamed(5, "job-name"), nullptr);
    EXPECT_EQ(request.attributeNamed(-1, "job-name"), nullptr);
}

// ---- malformed bodies and their answer ----

namespace {

// Whether IppOperations::respond is expected to return a response for a malformed body.
enum class Answer { none, badRequest };

struct MalformedCase {
    const char* what;
    Bytes body;
    Answer answer;
};

// Builds one group-1 text attribute in which either the name (longName) or the value has `length`
// 'a' bytes and the other part is short. 0x7FFF is accepted, while 0x8000 and 0xFFFF are
// malformed.
Bytes withLongField(bool longName, std::uint16_t length) {
    IppBody body = printJobHeader().byte(0x01).byte(0x42);
    const std::string big(length, 'a');
    if (longName) {
        body.u16(length).text(big).u16(1).text("v");
    } else {
        body.u16(4).text("name").u16(length).text(big);
    }
    return body.byte(0x03).bytes();
}

// One group-2 attribute with the given tag and `length` bytes of 0x01, probing fixed value sizes.
// Integer and enum need 4 bytes, boolean 1 and range 8; any other length is malformed.
Bytes withValue(std::uint8_t tag, std::size_t length) {
    return printJobHeader()
        .byte(0x02)
        .attribute(tag, "value", std::string(length, '\x01'))
        .byte(0x03)
        .bytes();
}

// `count` additional values of the smallest encoding (5 bytes each).
Bytes withAttributes(std::size_t count) {
    // Every entry has an empty name, yet each counts toward kMaxAttributes, as
    // LargestValidBodiesAreAccepted checks through group 2's size.
    IppBody body = printJobHeader().byte(0x02);
    for (std::size_t i = 0; i < count; ++i) {
        body.attribute(0x44, "", "");
    }
    return body.byte(0x03).bytes();
}

// Puts one attribute after the given byte used as a delimiter. With an attribute following, 0x05,
// 0x0F, 0x80 and 0xFF are all malformed, whereas a lone 0x05 followed by no attribute is accepted
// in DelimitersInAnyOrderAppendToTheirList.
Bytes underDelimiter(std::uint8_t delimiter) {
    return printJobHeader().byte(delimiter).attribute(0x42, "job-name", "x").byte(0x03).bytes();
}

std::vector<MalformedCase> malformedCases() {
    // The layout of valid is: header at bytes 0-7, delimiter 8, tag 9, name length 10-11,
    // "job-name" 12-19, value length 20-21, "abc" 22-24, end tag 25. So cut(15) stops mid-name and
    // cut(23) mid-value. The empty and 7-byte bodies are too short for the 8-byte header, so no
    // answer is expected for them.
    const Bytes valid = printJobHeader().byte(0x01).attribute(0x42, "job-name", "abc").byte(0x03).bytes();
    const auto cut = [&](std::size_t size) {
        return Bytes(valid.begin(), valid.begin() + static_cast<std::ptrdiff_t>(size));
    };
    return {
        {"empty body", {}, Answer::none},
        {"7-byte body", Bytes{0x02, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00}, Answer::none},
        {"header without attributes", cut(8), Answer::badRequest},
        {"ends after a delimiter", cut(9), Answer::badRequest},
        {"ends inside the name length", cut(11), Answer::badRequest},
        {"ends inside the name", cut(15), Answer::badRequest},
        {"ends inside the value length", cut(20), Answer::badRequest},
        {"ends inside the value", cut(23), Answer::badRequest},
        {"ends before the end tag", cut(valid.size() - 1), Answer::badRequest},
        {"name length 0x8000", withLongField(true, 0x8000), Answer::badRequest},
        {"value length 0x8000", withLongField(false, 0x8000), Answer::badRequest},
        {"value length 0xFFFF", withLongField(false, 0xFFFF), Answer::badRequest},
        {"integer of 2 bytes", withValue(0x21, 2), Answer::badRequest},
        {"integer of 8 bytes", withValue(0x21, 8), Answer::badRequest},
        {"enum of 0 bytes", withValue(0x23, 0), Answer::badRequest},
        {"boolean of 2 bytes", withValue(0x22, 2), Answer::badRequest},
        {"boolean of 0 bytes", withValue(0x22, 0), Answer::badRequest},
        {"range of 4 bytes", withValue(0x33, 4), Answer::badRequest},
        {"too many attributes", withAttributes(IppRequest::kMaxAttributes + 1), Answer::badRequest},
        {"attribute under 0x05", underDelimiter(0x05), Answer::badRequest},
        {"attribute under 0x0F", underDelimiter(0x0F), Answer::badRequest},
        {"attribute under 0x80", underDelimiter(0x80), Answer::badRequest},
        {"attribute under 0xFF", underDelimiter(0xFF), Answer::badRequest},
    };
}

}  // namespace

// Limits are inclusive. A 0x7FFF name or value and exactly kMaxAttributes attributes decode, while
// 0x8000 or one more attribute appears among the malformed cases.
TEST(IppRequestMalformed, LargestValidBodiesAreAccepted) {
    EXPECT_FALSE(IppRequest(withLongField(true, 0x7FFF)).isMalformed());
    EXPECT_FALSE(IppRequest(withLongField(false, 0x7FFF)).isMalformed());
    IppRequest many(withAttributes(IppRequest::kMaxAttributes));
    EXPECT_FALSE(many.isMalformed());
    EXPECT_EQ(many.attributeGroups()[2].size(), IppRequest::kMaxAttributes);
}

// Each malformed body must be flagged with a non-empty reason and yield no document. Once an
// 8-byte header was present, respond answers with status 0x0400 and the request's version and id,
// and only the operation group is filled.
TEST(IppRequestMalformed, AnswersBadRequestWhenTheHeaderWasReadAndNothingOtherwise) {
    for (const auto& c : malformedCases()) {
        SCOPED_TRACE(c.what);
        IppRequest request(c.body);
        EXPECT_TRUE(request.isMalformed());
        EXPECT_FALSE(request.malformedReason().empty());
        EXPECT_TRUE(request.jobData().empty());

        const auto response = IppOperations::respond(request, nullptr);
        if (c.answer == Answer::none) {
            EXPECT_EQ(response, nullptr);
            continue;
        }
        ASSERT_NE(response, nullptr);
        EXPECT_EQ(response->version(), 0x0200);
        EXPECT_EQ(response->requestId(), 1);
        EXPECT_EQ(response->statusCode(), 0x0400);
        const auto& groups = response->attributeGroups();
        for (std::size_t group : {0u, 2u, 3u, 4u, 5u}) {
            EXPECT_TRUE(groups[group].empty()) << group;
        }
        // The operation group holds charset, natural language and a non-empty status-message with
        // tag 0x41, in that order.
        ASSERT_EQ(groups[1].size(), 3u);
        EXPECT_EQ(groups[1][0]->description(), "Tag: 0x47 attributes-charset=utf-8");
        EXPECT_EQ(groups[1][1]->description(), "Tag: 0x48 attributes-natural-language=en");
        EXPECT_EQ(groups[1][2]->attrTag(), 0x41);
        EXPECT_EQ(groups[1][2]->attrName(), "status-message");
        EXPECT_NE(groups[1][2]->attrStringValue().value_or(""), "");
    }
}

// Decoding stops at the faulty attribute. The two-byte copies integer makes the body malformed, so
// group 1 keeps job-name, group 2 stays empty and the document after 0x03 is dropped.
TEST(IppRequestMalformed, KeepsWhatWasDecodedBeforeTheFault) {
    const auto body = printJobHeader()
                          .byte(0x01)
                          .attribute(0x42, "job-name", "kept")
                          .byte(0x02)
                          .attribute(0x21, "copies", "xx")
                          .byte(0x03)
                          .text("%PDF")
                          .bytes();
    IppRequest request(body);
    EXPECT_TRUE(request.isMalformed());
    EXPECT_EQ(names(request.attributeGroups()[1]), std::vector<std::string>{"job-name"});
    EXPECT_TRUE(request.attributeGroups()[2].empty());
    EXPECT_TRUE(request.jobData().empty());
}

// ---- encoding ----

TEST(IppResponseEncoding, JobIdExample) {
    // Expected bytes are version 02 00, status 00 00, request id 00 00 00 01, delimiter 0x02, tag
    // 0x21, name length 6, "job-id", value length 4, then 6808 = 0x1A98 big-endian, and finally
    // the end tag.
    IppResponse response;
    response.setVersion(0x0200);
    response.setRequestId(1);
    response.addAttribute(std::make_shared<IppAttribute>(0x21, "job-id", std::int64_t{6808}), 2);
    const Bytes expected{0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x02, 0x21, 0x00, 0x06, 'j',
                         'o',  'b',  '-',  'i',  'd',  0x00, 0x04, 0x00, 0x00, 0x1A, 0x98, 0x03};
    EXPECT_EQ(response.responseData(), expected);
    EXPECT_EQ(response.responseData(), expected);  // encoding changes nothing
}

// With no attributes only the header and end tag remain. Request id -2 is written as its 32-bit
// two's complement, FF FF FF FE.
TEST(IppResponseEncoding, EmptyResponseIsNineBytes) {
    IppResponse response;
    response.setVersion(0x0101);
    response.setStatusCode(0x0400);
    response.setRequestId(-2);
    EXPECT_EQ(response.responseData(), (Bytes{0x01, 0x01, 0x04, 0x00, 0xFF, 0xFF, 0xFF, 0xFE, 0x03}));
}

// Groups are written in ascending index whatever order the attributes were added in, each preceded
// by a delimiter equal to its index. Empty groups 1 and 3 get no delimiter. Integers keep only
// their low 32 bits, so 4294967297 becomes 1 and the range's upper bound 0x100000002 becomes 2.
TEST(IppResponseEncoding, EveryValueTypeInAscendingGroups) {
    IppResponse response;
    auto range = std::make_shared<IppAttribute>();
    range->setAttrTag(0x33);
    range->setAttrName("r");
    range->setValueType(IppAttribute::kRange);
    range->setAttrLowerIntValue(1);
    range->setAttrUpperIntValue(0x100000002);  // low 32 bits only
    auto boolean = std::make_shared<IppAttribute>();
    boolean->setAttrTag(0x22);
    boolean->setAttrName("b");
    boolean->setValueType(IppAttribute::kBoolean);
    boolean->setAttrBoolValue(true);
    auto octets = std::make_shared<IppAttribute>();
    octets->setAttrTag(0x34);
    octets->setAttrName("c");
    octets->setValueType(IppAttribute::kOctets);
    octets->setAttrOctetValue({0xAB, 0xCD});
    auto absent = std::make_shared<IppAttribute>();  // absent name and value: both written empty
    absent->setAttrTag(0x41);
    absent->setValueType(IppAttribute::kString);

    response.addAttribute(std::make_shared<IppAttribute>(0x21, "i", std::int64_t{4294967297}), 4);
    response.addAttribute(range, 2);
    response.addAttribute(boolean, 2);
    response.addAttribute(octets, 0);
    // Encoding writes these UTF-8 bytes unchanged, even though decoding leaves text with bytes
    // above 0x7F absent.
    response.addAttribute(std::make_shared<IppAttribute>(0x41, "s", std::string("caf\xC3\xA9")), 5);
    response.addAttribute(absent, 5);

    const auto expected = IppBody()
                              .header(0, 0, 0)
                              .byte(0x00)
                              .attribute(0x34, "c", "\xAB\xCD")
                              .byte(0x02)
                              .byte(0x33)
                              .u16(1)
                              .text("r")
                              .u16(8)
                              .u32(1)
                              .u32(2)
                              .attribute(0x22, "b", "\x01")
                              .byte(0x04)
                              .integer(0x21, "i", 1)
                              .byte(0x05)
                              .attribute(0x41, "s", "caf\xC3\xA9")  // value-length 5
                              .attribute(0x41, "", "")
                              .byte(0x03)
                              .bytes();
    EXPECT_EQ(response.responseData(), expected);
}

// A response has six group lists, indexed 0 to 5; index 6 or -1 throws std::out_of_range instead
// of being ignored.
TEST(IppResponseEncoding, GroupOutsideTheSixListsIsAProgrammingError) {
    IppResponse response;
    auto attribute = std::make_shared<IppAttribute>(0x21, "job-id", std::int64_t{1});
    EXPECT_THROW(response.addAttribute(attribute, 6), std::out_of_range);
    EXPECT_THROW(response.addAttribute(attribute, -1), std::out_of_range);
}

// ---- texts ----

TEST(IppAttributeText, DescriptionByValueType) {
    // description() formats by value type: integers in decimal, an absent name or string as
    // (null), octets as hex grouped by four bytes, and ranges as (low,high). A type it does not
    // format, such as boolean or the default of a bare IppAttribute, gives an Unknown valueType
    // line.
    auto octets = IppAttribute();
    octets.setAttrTag(0x34);
    octets.setAttrName("media-col");
    octets.setValueType(IppAttribute::kOctets);
    octets.setAttrOctetValue({0x00, 0x01, 0xAB, 0xFF, 0x10});
    auto range = IppAttribute();
    range.setAttrTag(0x33);
    range.setAttrName("page-ranges");
    range.setValueType(IppAttribute::kRange);
    range.setAttrLowerIntValue(2);
    range.setAttrUpperIntValue(5);
    auto boolean = IppAttribute();
    boolean.setAttrTag(0x22);
    boolean.setAttrName("b");
    boolean.setValueType(IppAttribute::kBoolean);
    auto absent = IppAttribute(0x42, "job-name", std::string());
    absent.setAttrStringValue(std::nullopt);
    absent.setAttrName(std::nullopt);

    const std::vector<std::pair<IppAttribute, std::string>> cases = {
        {IppAttribute(0x21, "job-id", std::int64_t{6808}), "Tag: 0x21 job-id=6808"},
        {IppAttribute(0x21, "n", std::int64_t{-1}), "Tag: 0x21 n=-1"},
        {IppAttribute(0x44, "sides", std::string("one-sided")), "Tag: 0x44 sides=one-sided"},
        {absent, "Tag: 0x42 (null)=(null)"},
        {octets, "Tag: 0x34 media-col=<0001abff 10>"},
        {range, "Tag: 0x33 page-ranges=(2,5)"},
        {boolean, "Unknown valueType: 0x5: (tag: 0x22 name b)"},
        {IppAttribute(), "Unknown valueType: 0x0: (tag: 0x0 name (null))"},
    };
    for (const auto& [attribute, text] : cases) {
        EXPECT_EQ(attribute.description(), text);
    }
}

// The dump covers groups 0 to 4. An empty group takes one line; a filled group takes a "Group n"
// line, then a line with "---: " followed by its descriptions joined by "; ".
TEST(IppRequestDump, OneLinePerEmptyGroupAndTwoPerFilledOne) {
    const auto body = printJobHeader()
                          .byte(0x01)
                          .attribute(0x47, "attributes-charset", "utf-8")
                          .attribute(0x42, "job-name", "a")
                          .byte(0x02)
                          .integer(0x21, "copies", 2)
                          .byte(0x03)
                          .bytes();
    IppRequest request(body);
    const std::vector<std::string> expected = {
        "request attributes:",
        "Group 0: empty",
        "Group 1",
        "---: Tag: 0x47 attributes-charset=utf-8; Tag: 0x42 job-name=a",
        "Group 2",
        "---: Tag: 0x21 copies=2",
        "Group 3: empty",
        "Group 4: empty",
    };
    EXPECT_EQ(request.attributeDumpLines(), expected);
}
