/*
 * Builds the table of requests that libcups encodes for the decoder cross-check, each paired with
 * the attribute list the decoder is expected to produce, and writes a libcups message into a byte
 * vector. makeCases creates every request through newRequest, so each one opens with the same
 * charset and language attributes that opening() puts first in the expected lists. The helpers
 * integer, text, range and collectionMark fill ExpectedAttribute with value types 1, 2, 4 and 3.
 * cupsCases builds the table once, on its first call. writeWithCups serialises a message through
 * appendToVector and then appends the case's document bytes.
 */
#include "tests/tavrinDaemon/CupsCases.h"

#include <climits>
#include <stdexcept>

namespace tavrin::test {

namespace {

// Group tags as plain ints, the type of ExpectedAttribute::group; the cross-check compares them
// directly with the index of the decoder's attribute list.
constexpr int kOperation = IPP_TAG_OPERATION;
constexpr int kJob = IPP_TAG_JOB;
constexpr int kPrinter = IPP_TAG_PRINTER;

// Expectation for one integer-like value (integer, enum or boolean) with value type 1; the upper
// bound stays 0 and the text stays empty.
ExpectedAttribute integer(int group, int tag, std::optional<std::string> name, std::int64_t value) {
    return {group, tag, std::move(name), 1, value, 0, std::nullopt};
}

// Expectation for a value the decoder keeps as bytes, value type 2; a nullopt value means the
// decoder must give no text at all, as the non-ASCII case expects.
ExpectedAttribute text(int group, int tag, std::optional<std::string> name,
                       std::optional<std::string> value) {
    return {group, tag, std::move(name), 2, 0, 0, std::move(value)};
}

// Expectation for a rangeOfInteger value, value type 4, with the lower bound in the integer field;
// the tag is always IPP_TAG_RANGE.
ExpectedAttribute range(int group, std::optional<std::string> name, std::int64_t lower, std::int64_t upper) {
    return {group, IPP_TAG_RANGE, std::move(name), 4, lower, upper, std::nullopt};
}

// Expectation for a begin- or end-collection marker, value type 3, which carries neither a number
// nor text.
ExpectedAttribute collectionMark(int group, int tag, std::optional<std::string> name) {
    return {group, tag, std::move(name), 3, 0, 0, std::nullopt};
}

// Every request starts like one from a client: version 2.0, request-id 42, charset and language.
ipp_t* newRequest(ipp_op_t operation) {
    ipp_t* request = ippNew();
    ippSetVersion(request, 2, 0);
    ippSetOperation(request, operation);
    // The malformed-request test reads 42 back from the error response, so this id is the one it
    // checks against.
    ippSetRequestId(request, 42);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_CHARSET, "attributes-charset", nullptr, "utf-8");
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_LANGUAGE, "attributes-natural-language", nullptr, "en");
    return request;
}

// Prepends the two operation attributes that newRequest adds to every request, in the order it
// adds them, so each case lists only what it adds itself.
std::vector<ExpectedAttribute> opening(std::vector<ExpectedAttribute> rest) {
    std::vector<ExpectedAttribute> all = {
        text(kOperation, IPP_TAG_CHARSET, "attributes-charset", "utf-8"),
        text(kOperation, IPP_TAG_LANGUAGE, "attributes-natural-language", "en"),
    };
    all.insert(all.end(), rest.begin(), rest.end());
    return all;
}

// Turns small numbers into raw chars, one each, for expected values that hold binary fields or
// zero bytes that a plain string literal would cut short.
std::string bytes(std::initializer_list<int> values) {
    std::string out;
    for (int value : values) {
        out.push_back(static_cast<char>(value));
    }
    return out;
}

// The cases keep this order, and the malformed-response test takes the first case with malformed
// set; only the subscription case sets it.
std::vector<CupsCase> makeCases() {
    std::vector<CupsCase> cases;

    cases.push_back({"integers and enums",
                     [] {
                         ipp_t* r = newRequest(IPP_OP_PRINT_JOB);
                         ippAddInteger(r, IPP_TAG_JOB, IPP_TAG_INTEGER, "copies", 1);
                         // The expected job-priority is 4294967295: the four bytes of -1 are all
                         // 0xFF, and the decoder is expected to read them as an unsigned 32-bit
                         // number, 2^32 - 1, while INT_MAX stays INT_MAX.
                         ippAddInteger(r, IPP_TAG_JOB, IPP_TAG_INTEGER, "job-priority", -1);
                         ippAddInteger(r, IPP_TAG_JOB, IPP_TAG_INTEGER, "number-up", INT_MAX);
                         const int finishings[] = {3, 4};
                         // Two enum values under one name: the expected list shows the second as
                         // its own attribute with an empty name, the way IPP writes additional
                         // values.
                         ippAddIntegers(r, IPP_TAG_JOB, IPP_TAG_ENUM, "finishings", 2, finishings);
                         return r;
                     },
                     {},
                     opening({
                         integer(kJob, IPP_TAG_INTEGER, "copies", 1),
                         integer(kJob, IPP_TAG_INTEGER, "job-priority", 4294967295),
                         integer(kJob, IPP_TAG_INTEGER, "number-up", INT_MAX),
                         integer(kJob, IPP_TAG_ENUM, "finishings", 3),
                         integer(kJob, IPP_TAG_ENUM, "", 4),
                     })});

    cases.push_back({"booleans",
                     [] {
                         ipp_t* r = newRequest(IPP_OP_VALIDATE_JOB);
                         // Booleans are expected back as value type 1 holding 0 or 1, the same
                         // shape as integers, with a second value again unnamed.
                         ippAddBoolean(r, IPP_TAG_OPERATION, "ipp-attribute-fidelity", 1);
                         const char values[] = {0, 1};
                         ippAddBooleans(r, IPP_TAG_JOB, "x-booleans", 2, values);
                         return r;
                     },
                     {},
                     opening({
                         integer(kOperation, IPP_TAG_BOOLEAN, "ipp-attribute-fidelity", 1),
                         integer(kJob, IPP_TAG_BOOLEAN, "x-booleans", 0),
                         integer(kJob, IPP_TAG_BOOLEAN, "", 1),
                     })});

    cases.push_back({"ranges",
                     [] {
                         ipp_t* r = newRequest(IPP_OP_PRINT_JOB);
                         const int lower[] = {1, 7};
                         const int upper[] = {3, 9};
                         // The two ranges under page-ranges are expected as 1-3 and an unnamed
                         // 7-9; x-range checks that INT_MAX survives as an upper bound.
                         ippAddRanges(r, IPP_TAG_JOB, "page-ranges", 2, lower, upper);
                         ippAddRange(r, IPP_TAG_JOB, "x-range", 1, INT_MAX);
                         return r;
                     },
                     {},
                     opening({
                         range(kJob, "page-ranges", 1, 3),
                         range(kJob, "", 7, 9),
                         range(kJob, "x-range", 1, INT_MAX),
                     })});

    cases.push_back(
        {"strings of each tag",
         [] {
             ipp_t* r = newRequest(IPP_OP_PRINT_JOB);
             ippAddString(r, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr,
                          "ipp://localhost:631/printers/Office");
             ippAddString(r, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, "alice");
             ippAddString(r, IPP_TAG_OPERATION, IPP_TAG_NAME, "job-name", nullptr, "Photo 1");
             ippAddString(r, IPP_TAG_OPERATION, IPP_TAG_MIMETYPE, "document-format", nullptr, "image/urf");
             ippAddString(r, IPP_TAG_OPERATION, IPP_TAG_URISCHEME, "x-scheme", nullptr, "ipps");
             ippAddString(r, IPP_TAG_JOB, IPP_TAG_KEYWORD, "sides", nullptr, "two-sided-long-edge");
             ippAddString(r, IPP_TAG_JOB, IPP_TAG_KEYWORD, "output-mode", nullptr, "monochrome");
             // An empty text value must be kept as an empty string rather than dropped.
             ippAddString(r, IPP_TAG_JOB, IPP_TAG_TEXT, "job-message", nullptr, "");
             // The language passed here ends up inside the encoded value, ahead of the text, which
             // is why the expectation below is assembled with bytes() instead of a literal.
             ippAddString(r, IPP_TAG_JOB, IPP_TAG_TEXTLANG, "job-note", "fr", "Bonjour");
             ippAddString(r, IPP_TAG_JOB, IPP_TAG_NAMELANG, "job-sheet-name", "de", "Blatt");
             return r;
         },
         {},
         opening({
             text(kOperation, IPP_TAG_URI, "printer-uri", "ipp://localhost:631/printers/Office"),
             text(kOperation, IPP_TAG_NAME, "requesting-user-name", "alice"),
             text(kOperation, IPP_TAG_NAME, "job-name", "Photo 1"),
             text(kOperation, IPP_TAG_MIMETYPE, "document-format", "image/urf"),
             text(kOperation, IPP_TAG_URISCHEME, "x-scheme", "ipps"),
             text(kJob, IPP_TAG_KEYWORD, "sides", "two-sided-long-edge"),
             text(kJob, IPP_TAG_KEYWORD, "output-mode", "monochrome"),
             text(kJob, IPP_TAG_TEXT, "job-message", ""),
             // textWithLanguage and nameWithLanguage keep their inner length fields
             text(kJob, IPP_TAG_TEXTLANG, "job-note", bytes({0, 2}) + "fr" + bytes({0, 7}) + "Bonjour"),
             text(kJob, IPP_TAG_NAMELANG, "job-sheet-name", bytes({0, 2}) + "de" + bytes({0, 5}) + "Blatt"),
         })});

    cases.push_back({"octets, resolution and out-of-band values",
                     [] {
                         ipp_t* r = newRequest(IPP_OP_PRINT_JOB);
                         // Version 1.1 here, so the cross-check's major<<8|minor comparison sees
                         // 0x0101 (257) instead of the 0x0200 (512) of every other case.
                         ippSetVersion(r, 1, 1);
                         // Octet strings, resolutions and out-of-band tags all land as value type
                         // 2: the octets as their bytes, the resolution as its raw nine-byte
                         // value, the out-of-band tags as an empty string.
                         ippAddOctetString(r, IPP_TAG_JOB, "x-octets", "abc", 3);
                         ippAddResolution(r, IPP_TAG_JOB, "printer-resolution", IPP_RES_PER_INCH, 300, 600);
                         ippAddOutOfBand(r, IPP_TAG_JOB, IPP_TAG_NOVALUE, "x-no-value");
                         ippAddOutOfBand(r, IPP_TAG_JOB, IPP_TAG_UNKNOWN, "x-unknown");
                         ippAddOutOfBand(r, IPP_TAG_JOB, IPP_TAG_DELETEATTR, "x-delete");
                         return r;
                     },
                     {},
                     opening({
                         text(kJob, IPP_TAG_STRING, "x-octets", "abc"),
                         text(kJob, IPP_TAG_RESOLUTION, "printer-resolution",
                              bytes({0, 0, 1, 0x2C, 0, 0, 2, 0x58, IPP_RES_PER_INCH})),
                         text(kJob, IPP_TAG_NOVALUE, "x-no-value", ""),
                         text(kJob, IPP_TAG_UNKNOWN, "x-unknown", ""),
                         text(kJob, IPP_TAG_DELETEATTR, "x-delete", ""),
                     })});

    cases.push_back({"media-col collection",
                     [] {
                         ipp_t* size = ippNew();
                         ippAddInteger(size, IPP_TAG_ZERO, IPP_TAG_INTEGER, "x-dimension", 21000);
                         ippAddInteger(size, IPP_TAG_ZERO, IPP_TAG_INTEGER, "y-dimension", 29700);
                         ipp_t* media = ippNew();
                         ippAddCollection(media, IPP_TAG_ZERO, "media-size", size);
                         ippAddString(media, IPP_TAG_ZERO, IPP_TAG_KEYWORD, "media-source", nullptr, "main");
                         ipp_t* r = newRequest(IPP_OP_PRINT_JOB);
                         // The expected list flattens the collection as it is written: a named
                         // begin marker, then member-name and value pairs with empty names, a
                         // nested begin marker with an empty name, and one end marker per
                         // collection, all in the job group.
                         ippAddCollection(r, IPP_TAG_JOB, "media-col", media);
                         ippAddString(r, IPP_TAG_JOB, IPP_TAG_KEYWORD, "sides", nullptr, "one-sided");
                         ippDelete(media);
                         ippDelete(size);
                         return r;
                     },
                     {},
                     opening({
                         collectionMark(kJob, IPP_TAG_BEGIN_COLLECTION, "media-col"),
                         text(kJob, IPP_TAG_MEMBERNAME, "", "media-size"),
                         collectionMark(kJob, IPP_TAG_BEGIN_COLLECTION, ""),
                         text(kJob, IPP_TAG_MEMBERNAME, "", "x-dimension"),
                         integer(kJob, IPP_TAG_INTEGER, "", 21000),
                         text(kJob, IPP_TAG_MEMBERNAME, "", "y-dimension"),
                         integer(kJob, IPP_TAG_INTEGER, "", 29700),
                         collectionMark(kJob, IPP_TAG_END_COLLECTION, ""),
                         text(kJob, IPP_TAG_MEMBERNAME, "", "media-source"),
                         text(kJob, IPP_TAG_KEYWORD, "", "main"),
                         collectionMark(kJob, IPP_TAG_END_COLLECTION, ""),
                         text(kJob, IPP_TAG_KEYWORD, "sides", "one-sided"),
                     })});

    cases.push_back({"several groups with a document",
                     [] {
                         // The only case with a document: writeWithCups appends its bytes after
                         // the end tag, and the cross-check expects the decoder's jobData to equal
                         // them exactly, zero and 0xFF bytes included.
                         ipp_t* r = newRequest(IPP_OP_PRINT_JOB);
                         const char* const attributes[] = {"printer-name", "printer-state", "media-col"};
                         // One keyword attribute with three values, expected as a named first
                         // entry and two unnamed ones; the three groups follow in operation, job,
                         // printer order.
                         ippAddStrings(r, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", 3,
                                       nullptr, attributes);
                         ippAddInteger(r, IPP_TAG_JOB, IPP_TAG_INTEGER, "copies", 2);
                         ippAddString(r, IPP_TAG_PRINTER, IPP_TAG_TEXT, "printer-info", nullptr, "Office");
                         const int states[] = {3, 5};
                         ippAddIntegers(r, IPP_TAG_PRINTER, IPP_TAG_ENUM, "printer-state", 2, states);
                         return r;
                     },
                     {'%', 'P', 'D', 'F', '-', '1', '.', '4', '\n', 0x03, 0x00, 0xFF},
                     opening({
                         text(kOperation, IPP_TAG_KEYWORD, "requested-attributes", "printer-name"),
                         text(kOperation, IPP_TAG_KEYWORD, "", "printer-state"),
                         text(kOperation, IPP_TAG_KEYWORD, "", "media-col"),
                         integer(kJob, IPP_TAG_INTEGER, "copies", 2),
                         text(kPrinter, IPP_TAG_TEXT, "printer-info", "Office"),
                         integer(kPrinter, IPP_TAG_ENUM, "printer-state", 3),
                         integer(kPrinter, IPP_TAG_ENUM, "", 5),
                     })});

    // The nullopt entries require the decoder to give no name for the non-ASCII attribute name and
    // no text for the non-ASCII job-name or the date, while count, groups and tags must still
    // match.
    CupsCase nonAscii{"non-ASCII names, text and dates",
                      [] {
                          ipp_t* r = newRequest(IPP_OP_PRINT_JOB);
                          ippAddString(r, IPP_TAG_OPERATION, IPP_TAG_NAME, "job-name", nullptr,
                                       "R\xC3\xA9sum\xC3\xA9");
                          ippAddString(r, IPP_TAG_JOB, IPP_TAG_KEYWORD, "x-n\xC3\xA4me", nullptr, "plain");
                          // The date comes from a fixed time value, so the encoded bytes are the
                          // same on every run.
                          ippAddDate(r, IPP_TAG_JOB, "x-date", ippTimeToDate(1800000000));
                          return r;
                      },
                      {},
                      opening({
                          text(kOperation, IPP_TAG_NAME, "job-name", std::nullopt),
                          text(kJob, IPP_TAG_KEYWORD, std::nullopt, "plain"),
                          text(kJob, IPP_TAG_DATE, "x-date", std::nullopt),  // year 2027 is 07 EB
                      })};
    // Round trip stays off because the header's rule allows it only when every name and value is
    // ASCII, which this case breaks.
    nonAscii.roundTrip = false;
    cases.push_back(nonAscii);

    CupsCase subscription{"subscription group",
                          [] {
                              // A subscription group must make the decoder refuse the whole
                              // message; the expected list stays empty because a refused request
                              // is checked only for its header.
                              ipp_t* r = newRequest(IPP_OP_CREATE_JOB_SUBSCRIPTIONS);
                              ippAddString(r, IPP_TAG_SUBSCRIPTION, IPP_TAG_KEYWORD, "notify-events", nullptr,
                                           "job-completed");
                              return r;
                          },
                          {},
                          {}};
    subscription.malformed = true;
    subscription.roundTrip = false;
    cases.push_back(subscription);

    return cases;
}

// libcups write callback: appends each chunk and reports its whole size as written, so ippWriteIO
// never sees a short write.
ssize_t appendToVector(void* context, ipp_uchar_t* buffer, size_t size) {
    auto* out = static_cast<std::vector<std::uint8_t>*>(context);
    out->insert(out->end(), buffer, buffer + size);
    return static_cast<ssize_t>(size);
}

}  // namespace

// Built on the first call and kept for the life of the process; the language runs the
// initialisation of a function-local static once, even with several threads.
const std::vector<CupsCase>& cupsCases() {
    static const std::vector<CupsCase> cases = makeCases();
    return cases;
}

// Throws when ippWriteIO stops before IPP_STATE_DATA, the state it reaches after writing the end
// of the attributes; the caller keeps ownership of the message, and the document follows
// unchanged, giving one complete request body.
std::vector<std::uint8_t> writeWithCups(ipp_t* message, const std::vector<std::uint8_t>& document) {
    std::vector<std::uint8_t> out;
    if (ippWriteIO(&out, appendToVector, 1, nullptr, message) != IPP_STATE_DATA) {
        throw std::runtime_error("libcups could not write the message");
    }
    out.insert(out.end(), document.begin(), document.end());
    return out;
}

}  // namespace tavrin::test
