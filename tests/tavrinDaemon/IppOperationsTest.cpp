// The IPP operations as a destination answers them: requests built by libcups, POSTed bodies in,
// encoded responses out (read back by libcups), against a save-to-folder printer.
#include <cups/cups.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>

#include "common/PrinterConfig.h"
#include "common/TavrinPreferences.h"
#include "platform/files/SafeFile.h"
#include "tavrinDaemon/IppJob.h"
#include "tavrinDaemon/IppOperations.h"
#include "tavrinDaemon/IppRequest.h"
#include "tavrinDaemon/IppResponse.h"
#include "tavrinDaemon/IppVirtualDestination.h"
#include "tests/support/TempRoot.h"
#include "tests/support/TestDocuments.h"

namespace tavrin {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// Deleter for the Ipp handle, so every libcups message built or decoded here is freed with
// ippDelete, even when an ASSERT returns early.
struct IppFree {
    void operator()(ipp_t* ipp) const { ippDelete(ipp); }
};
using Ipp = std::unique_ptr<ipp_t, IppFree>;

// Write callback for ippWriteIO: appends each chunk to the Bytes passed as context and reports the
// whole chunk as written, so libcups never sees a short write.
ssize_t writeToBytes(void* context, ipp_uchar_t* data, size_t size) {
    auto* bytes = static_cast<Bytes*>(context);
    bytes->insert(bytes->end(), data, data + size);
    return static_cast<ssize_t>(size);
}

// Read cursor for readFromBytes: `at` counts the bytes already handed to libcups and never passes
// bytes->size().
struct Reader {
    const Bytes* bytes;
    size_t at = 0;
};
ssize_t readFromBytes(void* context, ipp_uchar_t* data, size_t size) {
    auto* reader = static_cast<Reader*>(context);
    // Clamped to what is left: with 100 bytes, at 96 and a 32-byte request, n is 4. At the end n
    // is 0, which ippReadIO takes as end of input.
    const size_t n = std::min(size, reader->bytes->size() - reader->at);
    std::memcpy(data, reader->bytes->data() + reader->at, n);
    reader->at += n;
    return static_cast<ssize_t>(n);
}

// A request as a client sends it: operation attributes, then any job attributes, then the document.
Ipp request(ipp_op_t operation) {
    // ippNewRequest supplies attributes-charset and attributes-natural-language; printer-uri
    // completes the operation group a destination expects.
    Ipp ipp(ippNewRequest(operation));
    // A fixed request id, so tests can check that the response echoes 77.
    ippSetRequestId(ipp.get(), 77);
    ippAddString(ipp.get(), IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr,
                 "ipp://localhost/printers/Save");
    return ipp;
}

Bytes encode(ipp_t* ipp, const std::string& document = {}) {
    Bytes bytes;
    // Resets the message's state so ippWriteIO writes it from the header; a message already
    // written once would otherwise resume where it stopped.
    ippSetState(ipp, IPP_STATE_IDLE);
    // IPP_STATE_DATA means the whole attribute section went out. The document bytes follow it, as
    // they do in a Print-Job body.
    EXPECT_EQ(ippWriteIO(&bytes, writeToBytes, 1, nullptr, ipp), IPP_STATE_DATA);
    bytes.insert(bytes.end(), document.begin(), document.end());
    return bytes;
}

Ipp decode(const Bytes& bytes) {
    Reader reader{&bytes};
    Ipp ipp(ippNew());
    // EXPECT rather than ASSERT: a malformed answer fails the test but still returns the partly
    // read message.
    EXPECT_EQ(ippReadIO(&reader, readFromBytes, 1, nullptr, ipp.get()), IPP_STATE_DATA);
    return ipp;
}

class IppOperationsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // mkdtemp fills in the XXXXXX in place, so `folder` names the created folder afterwards.
        char folder[] = "/tmp/tavrin-opdocs-XXXXXX";
        ASSERT_NE(mkdtemp(folder), nullptr);
        documents_ = folder;
        // The documents are built once per suite: a five-page PDF and a two-page URF.
        ASSERT_TRUE(test::makePdf(documents_ + "/five.pdf", 5));
        ASSERT_TRUE(test::makeUrf(documents_ + "/two.urf", 2));
        // Set before any test submits a job, since jobs read from this directory.
        IppJob::setResourcesDirectory(TAVRIN_SOURCE_DIR "/packaging/resources");
    }
    static void TearDownTestSuite() { fs::remove_all(documents_); }

    void SetUp() override {
        // The saved folder is not created here; OperationsWithoutAResponse relies on it appearing
        // only when a job is saved.
        folder_ = root_.base() + "/saved";
        destination_ = IppVirtualDestination::create(
            "Save", PrinterConfig::createSaveToFileWithName("Save", folder_), std::nullopt, preferences_);
    }

    static std::string document(const std::string& name) {
        // value() throws if the document could not be read, failing the test there.
        return platform::SafeFile::readContents(documents_ + "/" + name).value();
    }

    // Calls the destination's POST handling directly, with no HTTP. An empty optional means no IPP
    // response at all.
    std::optional<Bytes> post(const Bytes& body) { return IppOperations::respondToPost(destination_, body); }

    // The one file saved since the folder was last emptied.
    std::string takeSavedFile() {
        std::vector<fs::path> files;
        for (const auto& entry : fs::directory_iterator(folder_)) {
            files.push_back(entry.path());
        }
        // Exactly one new file is expected. On any other count the failure is recorded and an
        // empty path returned.
        EXPECT_EQ(files.size(), 1u);
        if (files.size() != 1) {
            return {};
        }
        const fs::path kept = root_.base() + "/" + files[0].filename().string();
        // Moving the file out of the folder empties it, so the next call in a looping test sees
        // only the next job's output.
        fs::rename(files[0], kept);
        return kept.string();
    }

    static inline std::string documents_;
    // Declared before preferences_ and folder_ because both are built from it, and members
    // initialize in declaration order.
    test::TempRoot root_;
    // The product settings the daemon hands its destinations: the defaults, below the test root.
    std::shared_ptr<TavrinPreferences> preferences_ =
        TavrinPreferences::createWithPath(root_.path(TavrinPreferences::kSystemPath));
    std::string folder_;
    std::shared_ptr<IppVirtualDestination> destination_;
};

TEST_F(IppOperationsTest, PrintJobAnswersTheJobIdAlone) {
    auto ipp = request(IPP_OP_PRINT_JOB);
    ippAddString(ipp.get(), IPP_TAG_OPERATION, IPP_TAG_NAME, "job-name", nullptr, "Holiday/2024.pdf");
    // A second job-name: only the first may name the saved file.
    ippAddString(ipp.get(), IPP_TAG_OPERATION, IPP_TAG_NAME, "job-name", nullptr, "second");
    // The format claims URF while the body is the PDF. The output must still be a 5-page PDF.
    ippAddString(ipp.get(), IPP_TAG_OPERATION, IPP_TAG_MIMETYPE, "document-format", nullptr, "image/urf");
    const auto answer = post(encode(ipp.get(), document("five.pdf")));
    ASSERT_TRUE(answer);
    auto response = decode(*answer);
    EXPECT_EQ(ippGetStatusCode(response.get()), IPP_STATUS_OK);
    EXPECT_EQ(ippGetRequestId(response.get()), 77);
    // A successful Print-Job answer carries job-id alone, with no charset or language attributes
    // ahead of it.
    ipp_attribute_t* only = ippFirstAttribute(response.get());
    ASSERT_NE(only, nullptr);
    EXPECT_STREQ(ippGetName(only), "job-id");
    EXPECT_EQ(ippGetGroupTag(only), IPP_TAG_JOB);
    EXPECT_EQ(ippGetValueTag(only), IPP_TAG_INTEGER);
    EXPECT_GE(ippGetInteger(only, 0), 1);
    EXPECT_LE(ippGetInteger(only, 0), 10000);
    EXPECT_EQ(ippNextAttribute(response.get()), nullptr);

    // Saved under the first job-name, and as a PDF whatever the request's document-format said.
    const std::string saved = takeSavedFile();
    // Two digit groups, then the first job-name with '/' and '.' dropped ("Holiday/2024.pdf"
    // becomes "Holiday2024pdf"), then ".pdf".
    EXPECT_TRUE(std::regex_match(fs::path(saved).filename().string(),
                                 std::regex(R"(\d{8}-\d{6}-Holiday2024pdf\.pdf)")))
        << saved;
    EXPECT_EQ(test::pdfPageCount(saved), 5);
}

// The job ids three Print-Jobs get, in order. Run as a fresh process by the next test, it also writes
// them to the file named by TAVRIN_JOB_IDS_OUTPUT.
TEST_F(IppOperationsTest, PrintJobIdsLieBetween1And10000) {
    std::string ids;
    for (int i = 0; i < 3; ++i) {
        auto ipp = request(IPP_OP_PRINT_JOB);
        const auto answer = post(encode(ipp.get(), document("five.pdf")));
        ASSERT_TRUE(answer);
        auto response = decode(*answer);
        ipp_attribute_t* id = ippFindAttribute(response.get(), "job-id", IPP_TAG_INTEGER);
        ASSERT_NE(id, nullptr);
        EXPECT_GE(ippGetInteger(id, 0), 1);
        EXPECT_LE(ippGetInteger(id, 0), 10000);
        // One id per line, so the next test can compare whole runs as strings.
        ids += std::to_string(ippGetInteger(id, 0)) + "\n";
    }
    // Set only when the next test runs this one as a child process.
    if (const char* output = std::getenv("TAVRIN_JOB_IDS_OUTPUT")) {
        std::ofstream(output) << ids;
    }
}

// A client sees the same sequence of job ids after every start of the daemon.
TEST_F(IppOperationsTest, JobIdSequenceRepeatsAcrossStarts) {
    std::vector<std::string> runs;
    for (int run = 0; run < 2; ++run) {
        // Each run writes to its own file, so the two runs can be compared.
        const std::string output = root_.base() + "/ids-" + std::to_string(run);
        const std::string command =
            "TAVRIN_JOB_IDS_OUTPUT='" + output + "' '" + fs::read_symlink("/proc/self/exe").string() +
            "' --gtest_filter=IppOperationsTest.PrintJobIdsLieBetween1And10000 >/dev/null";
        // std::system returns 0 only if the child's tests passed.
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
        std::ifstream in(output);
        runs.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    EXPECT_EQ(std::count(runs[0].begin(), runs[0].end(), '\n'), 3) << runs[0];
    // Both fresh processes must hand out the same three ids in the same order.
    EXPECT_EQ(runs[0], runs[1]);
}

TEST_F(IppOperationsTest, OnlyMonochromeInTheJobGroupMeansGray) {
    struct Case {
        ipp_tag_t group;
        const char* value;
        bool gray;
    };
    // Only the exact lower-case keyword in the job group means gray. A different case, another
    // value, or the operation group all leave colour.
    const Case cases[] = {
        {IPP_TAG_JOB, "monochrome", true},
        {IPP_TAG_JOB, "Monochrome", false},
        {IPP_TAG_JOB, "color", false},
        {IPP_TAG_OPERATION, "monochrome", false},
    };
    for (const auto& c : cases) {
        auto ipp = request(IPP_OP_PRINT_JOB);
        ippAddString(ipp.get(), IPP_TAG_OPERATION, IPP_TAG_NAME, "job-name", nullptr, "mode");
        ippAddString(ipp.get(), c.group, IPP_TAG_KEYWORD, "output-mode", nullptr, c.value);
        ASSERT_TRUE(post(encode(ipp.get(), document("five.pdf"))));
        // takeSavedFile runs once per case, so each check reads that case's own file.
        EXPECT_EQ(test::pdfIsGray(takeSavedFile()), c.gray) << c.value;
    }
}

TEST_F(IppOperationsTest, OnlyTheFirstPageRangeIsApplied) {
    auto ipp = request(IPP_OP_PRINT_JOB);
    // Two ranges, 2–3 and 5–5. Only the first applies, giving pages 2 and 3 and no page 5.
    const int lower[] = {2, 5}, upper[] = {3, 5};
    ippAddRanges(ipp.get(), IPP_TAG_JOB, "page-ranges", 2, lower, upper);
    ASSERT_TRUE(post(encode(ipp.get(), document("five.pdf"))));
    const std::string saved = takeSavedFile();
    EXPECT_EQ(test::pdfPageCount(saved), 2);
    const std::string text = test::pdfText(saved);
    // If "Page 2" were missing, find would return npos and this check would fail too.
    EXPECT_LT(text.find("Page 2"), text.find("Page 3"));
    EXPECT_EQ(text.find("Page 5"), std::string::npos);
}

TEST_F(IppOperationsTest, UrfIsConverted) {
    auto ipp = request(IPP_OP_PRINT_JOB);
    // No document-format is given: the URF must be recognized from its bytes.
    ippAddString(ipp.get(), IPP_TAG_OPERATION, IPP_TAG_NAME, "job-name", nullptr, "raster");
    const auto answer = post(encode(ipp.get(), document("two.urf")));
    ASSERT_TRUE(answer);
    EXPECT_EQ(ippGetStatusCode(decode(*answer).get()), IPP_STATUS_OK);
    // Each raster page becomes one PDF page.
    EXPECT_EQ(test::pdfPageCount(takeSavedFile()), 2);
}

TEST_F(IppOperationsTest, UnreadableDocumentsGetAnErrorAndTheNextJobIsServed) {
    const std::string urf = document("two.urf");
    std::string noise(4096, '\0');
    for (size_t i = 0; i < noise.size(); ++i) {
        // A fixed byte pattern, the same on every run, so a failure reproduces.
        noise[i] = static_cast<char>((i * 2654435761u) >> 11);
    }
    // Three bad bodies: a URF cut in half, noise, and no document at all.
    for (const std::string& bad : {urf.substr(0, urf.size() / 2), noise, std::string()}) {
        auto ipp = request(IPP_OP_PRINT_JOB);
        const auto answer = post(encode(ipp.get(), bad));
        ASSERT_TRUE(answer);
        auto response = decode(*answer);
        EXPECT_EQ(ippGetStatusCode(response.get()), IPP_STATUS_ERROR_DOCUMENT_FORMAT_ERROR);
        // Unlike a successful Print-Job answer, an error answer opens with attributes-charset in
        // the operation group.
        ipp_attribute_t* charset = ippFirstAttribute(response.get());
        ASSERT_NE(charset, nullptr);
        EXPECT_STREQ(ippGetName(charset), "attributes-charset");
        EXPECT_EQ(ippGetGroupTag(charset), IPP_TAG_OPERATION);
        EXPECT_NE(ippFindAttribute(response.get(), "attributes-natural-language", IPP_TAG_LANGUAGE), nullptr);
        EXPECT_NE(ippFindAttribute(response.get(), "status-message", IPP_TAG_TEXT), nullptr);
    }
    // No failed job may leave a file behind.
    EXPECT_TRUE(fs::is_empty(folder_));
    auto ipp = request(IPP_OP_PRINT_JOB);
    // A good job right after the failures must still succeed, so they left no state that blocks
    // it.
    const auto answer = post(encode(ipp.get(), document("five.pdf")));
    ASSERT_TRUE(answer);
    EXPECT_EQ(ippGetStatusCode(decode(*answer).get()), IPP_STATUS_OK);
}

TEST_F(IppOperationsTest, GetJobAttributesReportsCompletionAfterOneSecond) {
    auto ipp = request(IPP_OP_GET_JOB_ATTRIBUTES);
    // Job 42 was never submitted; the answer reports it anyway.
    ippAddInteger(ipp.get(), IPP_TAG_OPERATION, IPP_TAG_INTEGER, "job-id", 42);
    std::chrono::milliseconds delay{0};
    // The out-parameter receives how long the caller should hold the answer; it starts at zero so
    // the check sees what respondToPost set.
    const auto answer = IppOperations::respondToPost(destination_, encode(ipp.get()), &delay);
    EXPECT_EQ(delay, std::chrono::seconds(1));  // sent a second later, without holding the request thread
    ASSERT_TRUE(answer);
    auto response = decode(*answer);
    EXPECT_EQ(ippGetStatusCode(response.get()), IPP_STATUS_OK);
    EXPECT_EQ(ippGetRequestId(response.get()), 77);
    ipp_attribute_t* attribute = ippFirstAttribute(response.get());
    ASSERT_NE(attribute, nullptr);
    EXPECT_STREQ(ippGetName(attribute), "job-id");
    EXPECT_EQ(ippGetInteger(attribute, 0), 42);
    attribute = ippNextAttribute(response.get());
    ASSERT_NE(attribute, nullptr);
    EXPECT_STREQ(ippGetName(attribute), "job-state");
    EXPECT_EQ(ippGetValueTag(attribute), IPP_TAG_ENUM);
    // 9 is the IPP job-state "completed".
    EXPECT_EQ(ippGetInteger(attribute, 0), 9);
    attribute = ippNextAttribute(response.get());
    ASSERT_NE(attribute, nullptr);
    EXPECT_STREQ(ippGetName(attribute), "job-name");
    // The job name is reported empty, since job 42 was never submitted.
    EXPECT_STREQ(ippGetString(attribute, 0, nullptr), "");
    EXPECT_EQ(ippNextAttribute(response.get()), nullptr);
}

TEST_F(IppOperationsTest, GetJobAttributesWithoutJobIdIsABadRequest) {
    auto ipp = request(IPP_OP_GET_JOB_ATTRIBUTES);
    // A job-uri takes the place of job-id here.
    ippAddString(ipp.get(), IPP_TAG_OPERATION, IPP_TAG_URI, "job-uri", nullptr, "ipp://localhost/jobs/3");
    const auto start = std::chrono::steady_clock::now();
    const auto answer = post(encode(ipp.get()));
    // A bad request is answered at once, without the one-second hold.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
    ASSERT_TRUE(answer);
    EXPECT_EQ(ippGetStatusCode(decode(*answer).get()), IPP_STATUS_ERROR_BAD_REQUEST);
}

// Every operation but Print-Job and Get-Job-Attributes gets no IPP response (the HTTP reply is empty):
// decoded on its own, the request computes none, and a destination answers nothing and saves nothing.
TEST_F(IppOperationsTest, OperationsWithoutAResponse) {
    const std::vector<std::pair<int, const char*>> operations = {
        {IPP_OP_VALIDATE_JOB, "Validate-Job"},
        {IPP_OP_CREATE_JOB, "Create-Job"},
        {IPP_OP_CANCEL_JOB, "Cancel-Job"},
        {IPP_OP_GET_JOBS, "Get-Jobs"},
        {IPP_OP_GET_PRINTER_ATTRIBUTES, "Get-Printer-Attributes"},
        {IPP_OP_PRINT_URI, "Print-URI"},
        {IPP_OP_SEND_DOCUMENT, "Send-Document"},
        {0x4002, "an operation of no standard"},
    };
    for (const auto& [operation, name] : operations) {
        SCOPED_TRACE(name);
        auto ipp = request(static_cast<ipp_op_t>(operation));
        const Bytes body = encode(ipp.get(), "%PDF-1.4");
        // The body is decoded on its own, outside any destination.
        IppRequest alone(body);
        EXPECT_EQ(alone.operationId(), operation);
        // respond with a null destination returns no response for these operations.
        EXPECT_EQ(IppOperations::respond(alone, nullptr), nullptr);
        EXPECT_FALSE(post(body));
    }
    // The save folder was never created, so nothing was written.
    EXPECT_FALSE(fs::exists(folder_));  // nothing was saved
}

}  // namespace
}  // namespace tavrin
