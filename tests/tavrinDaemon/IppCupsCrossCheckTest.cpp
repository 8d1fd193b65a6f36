// Our decoder and encoder against libcups's own: libcups writes requests that we decode, and reads
// the responses that we encode.
#include <cups/cups.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>

#include "tavrinDaemon/IppOperations.h"
#include "tavrinDaemon/IppRequest.h"
#include "tavrinDaemon/IppResponse.h"
#include "tests/tavrinDaemon/CupsCases.h"

using tavrin::IppAttribute;
using tavrin::IppOperations;
using tavrin::IppRequest;
using tavrin::IppResponse;
using tavrin::test::CupsCase;
using tavrin::test::cupsCases;
using tavrin::test::ExpectedAttribute;
using tavrin::test::writeWithCups;

namespace {

// Lets unique_ptr own the messages that CupsCase::build and ippNew return, deleting them with
// ippDelete.
struct IppDeleter {
    void operator()(ipp_t* ipp) const { ippDelete(ipp); }
};
using IppPtr = std::unique_ptr<ipp_t, IppDeleter>;

// Read cursor over a byte vector that must outlive the read; position counts the bytes already
// handed to libcups.
struct ReadContext {
    const std::vector<std::uint8_t>& bytes;
    std::size_t position = 0;
};

// libcups read callback: copies at most the bytes left, so once the vector is used up it returns
// 0; readWithCups then checks that position reached the end.
ssize_t readFromVector(void* context, ipp_uchar_t* buffer, size_t size) {
    auto* read = static_cast<ReadContext*>(context);
    const std::size_t count = std::min(size, read->bytes.size() - read->position);
    std::copy_n(read->bytes.begin() + static_cast<std::ptrdiff_t>(read->position), count, buffer);
    read->position += count;
    return static_cast<ssize_t>(count);
}

// libcups reads `bytes` as one whole response; nothing may be left over.
IppPtr readWithCups(const std::vector<std::uint8_t>& bytes) {
    // EXPECT rather than ASSERT, because gtest's ASSERT macros work only in functions returning
    // void; the message is returned even when the read failed.
    IppPtr message(ippNew());
    ReadContext context{bytes};
    EXPECT_EQ(ippReadIO(&context, readFromVector, 1, nullptr, message.get()), IPP_STATE_DATA)
        << cupsLastErrorString();
    EXPECT_EQ(context.position, bytes.size());
    return message;
}

// Group, name, value tag, number of values and libcups's text of the values, one line per attribute.
std::vector<std::string> cupsView(ipp_t* message) {
    std::vector<std::string> lines;
    // One string per attribute lets the test compare whole messages at once, and a mismatch prints
    // the differing lines.
    for (ipp_attribute_t* a = ippFirstAttribute(message); a; a = ippNextAttribute(message)) {
        char values[4096];
        ippAttributeString(a, values, sizeof(values));
        lines.push_back(std::string(ippTagString(ippGetGroupTag(a))) + " " +
                        (ippGetName(a) ? ippGetName(a) : "") + " " + ippTagString(ippGetValueTag(a)) + " x" +
                        std::to_string(ippGetCount(a)) + " " + values);
    }
    return lines;
}

void expectDecodedAs(const IppRequest& request, const std::vector<ExpectedAttribute>& expected) {
    std::vector<std::pair<int, std::shared_ptr<IppAttribute>>> decoded;
    // Lists are indexed by group number, and the index is compared below with the expected IPP
    // group tag, so list i must hold the attributes of group tag i.
    for (int group = 0; group < IppRequest::kGroupCount; ++group) {
        for (const auto& attribute : request.attributeGroups()[static_cast<std::size_t>(group)]) {
            decoded.emplace_back(group, attribute);
        }
    }
    // Our lists are per group; the table lists attributes in wire order, which is group order here.
    ASSERT_EQ(decoded.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const auto& [group, attribute] = decoded[i];
        const auto& want = expected[i];
        SCOPED_TRACE("attribute " + std::to_string(i) + ": " + attribute->description());
        EXPECT_EQ(group, want.group);
        EXPECT_EQ(attribute->attrTag(), want.tag);
        EXPECT_EQ(attribute->attrName(), want.name);
        // ASSERT ends the whole check at the first value-type mismatch, before the switch reads a
        // field of the wrong kind.
        ASSERT_EQ(attribute->valueType(), want.valueType);
        switch (want.valueType) {
            case IppAttribute::kInteger:
                EXPECT_EQ(attribute->attrIntValue(), want.integer);
                break;
            case IppAttribute::kString:
                EXPECT_EQ(attribute->attrStringValue(), want.text);
                break;
            case IppAttribute::kRange:
                EXPECT_EQ(attribute->attrLowerIntValue(), want.integer);
                EXPECT_EQ(attribute->attrUpperIntValue(), want.upper);
                break;
            case IppAttribute::kOctets:
                EXPECT_TRUE(attribute->attrOctetValue().empty());
                break;
        }
    }
}

// Our response carrying the request's attributes, each in the list it came from. Booleans are
// decoded as integers but encoded from value type 5.
IppResponse echoResponse(const IppRequest& request) {
    IppResponse response;
    response.setVersion(request.version());
    response.setRequestId(request.requestId());
    // The same status 0x0001 is checked again after libcups reads the response.
    response.setStatusCode(0x0001);
    for (int group = 0; group < IppRequest::kGroupCount; ++group) {
        for (const auto& decoded : request.attributeGroups()[static_cast<std::size_t>(group)]) {
            // Each attribute is copied, so turning a boolean's value type leaves the request's own
            // decoded attributes as they were.
            auto attribute = std::make_shared<IppAttribute>(*decoded);
            if (attribute->attrTag() == IPP_TAG_BOOLEAN) {
                attribute->setValueType(IppAttribute::kBoolean);
                attribute->setAttrBoolValue(attribute->attrIntValue() != 0);
            }
            // Added under the group index it was decoded from, so libcups should read back the
            // original groups.
            response.addAttribute(attribute, group);
        }
    }
    return response;
}

class CupsCrossCheck : public testing::TestWithParam<CupsCase> {};

TEST_P(CupsCrossCheck, BothDirections) {
    const CupsCase& c = GetParam();
    IppPtr original(c.build());
    const auto body = writeWithCups(original.get(), c.document);

    // libcups -> our decoder
    IppRequest request(body);
    int minor = 0;
    const int major = ippGetVersion(original.get(), &minor);
    // Version as one number with the major in the high byte: 2.0 gives 512, the 1.1 case gives
    // 257.
    EXPECT_EQ(request.version(), major << 8 | minor);
    EXPECT_EQ(request.operationId(), ippGetOperation(original.get()));
    EXPECT_EQ(request.requestId(), ippGetRequestId(original.get()));
    // A refused request is checked only for its header fields; its attributes and document are not
    // compared.
    if (c.malformed) {
        EXPECT_TRUE(request.isMalformed());
        return;
    }
    ASSERT_FALSE(request.isMalformed()) << request.malformedReason();
    expectDecodedAs(request, c.expected);
    // The bytes after the end tag must come through as the job data, which is empty for every case
    // without a document.
    EXPECT_EQ(request.jobData(), c.document);

    // our encoder -> libcups
    if (!c.roundTrip) {
        return;
    }
    // Echoing the decoded attributes through our encoder and reading them with libcups must give
    // the same lines as the message libcups built; only the major version is compared here.
    const auto parsed = readWithCups(echoResponse(request).responseData());
    EXPECT_EQ(ippGetVersion(parsed.get(), &minor), major);
    EXPECT_EQ(ippGetStatusCode(parsed.get()), 0x0001);
    EXPECT_EQ(ippGetRequestId(parsed.get()), ippGetRequestId(original.get()));
    EXPECT_EQ(cupsView(parsed.get()), cupsView(original.get()));
}

// Test names may hold only letters, digits and underscores, so every other char becomes '_':
// "non-ASCII names, text and dates" becomes non_ASCII_names__text_and_dates.
INSTANTIATE_TEST_SUITE_P(Ipp, CupsCrossCheck, testing::ValuesIn(cupsCases()), [](const auto& tested) {
    std::string name;
    for (char ch : tested.param.name) {
        name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
    }
    return name;
});

// The answer to a malformed request, as a client's libcups reads it.
TEST(CupsCrossCheckMalformed, BadRequestResponseReadsAsAnIppError) {
    const auto& cases = cupsCases();
    // The first malformed case in the table, which is the subscription one.
    const auto found = std::find_if(cases.begin(), cases.end(), [](const auto& c) { return c.malformed; });
    ASSERT_NE(found, cases.end());
    const CupsCase& subscription = *found;
    IppPtr original(subscription.build());
    IppRequest request(writeWithCups(original.get()));
    // respond is called with a null destination, and the test still requires a response back.
    const auto response = IppOperations::respond(request, nullptr);
    ASSERT_NE(response, nullptr);

    const auto parsed = readWithCups(response->responseData());
    EXPECT_EQ(ippGetStatusCode(parsed.get()), IPP_STATUS_ERROR_BAD_REQUEST);
    EXPECT_EQ(ippGetRequestId(parsed.get()), 42);
    // The error response must hold exactly three operation attributes in this order: charset,
    // language, then a text status-message.
    ipp_attribute_t* charset = ippFirstAttribute(parsed.get());
    ASSERT_NE(charset, nullptr);
    EXPECT_STREQ(ippGetName(charset), "attributes-charset");
    EXPECT_STREQ(ippGetString(charset, 0, nullptr), "utf-8");
    ipp_attribute_t* language = ippNextAttribute(parsed.get());
    ASSERT_NE(language, nullptr);
    EXPECT_STREQ(ippGetName(language), "attributes-natural-language");
    EXPECT_STREQ(ippGetString(language, 0, nullptr), "en");
    ipp_attribute_t* message = ippNextAttribute(parsed.get());
    ASSERT_NE(message, nullptr);
    EXPECT_STREQ(ippGetName(message), "status-message");
    EXPECT_EQ(ippGetValueTag(message), IPP_TAG_TEXT);
    EXPECT_EQ(ippGetGroupTag(message), IPP_TAG_OPERATION);
    EXPECT_EQ(ippNextAttribute(parsed.get()), nullptr);
}

}  // namespace
