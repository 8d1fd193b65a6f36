// Print-Job end to end: ipptool, the IPP server on HTTP and a save-to-folder printer, in one process
// with the real server. Its Bonjour side runs in the private Avahi test network.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>

#include "common/PrinterConfig.h"
#include "common/TavrinPreferences.h"
#include "platform/files/SafeFile.h"
#include "platform/loop/MainLoop.h"
#include "tavrinDaemon/IppJob.h"
#include "tavrinDaemon/IppServer.h"
#include "tavrinDaemon/IppVirtualDestination.h"
#include "tests/support/TempRoot.h"
#include "tests/support/TestDocuments.h"
#include "tests/support/TestNetwork.h"

namespace tavrin {
namespace {

namespace fs = std::filesystem;

// Print-Job script for ipptool. Each $name is filled from a -d variable that ipptool() passes, and
// FILE sends the document named with -f.
const char* kPrintJob = R"({
  NAME "Print-Job"
  OPERATION Print-Job
  GROUP operation-attributes-tag
  ATTR charset attributes-charset utf-8
  ATTR naturalLanguage attributes-natural-language en
  ATTR uri printer-uri $uri
  ATTR name requesting-user-name tester
  ATTR name job-name $jobname
  ATTR mimeMediaType document-format $format
  GROUP job-attributes-tag
  ATTR rangeOfInteger page-ranges $pages
  ATTR keyword output-mode $mode
  FILE $filename
}
)";

// Asks the server for one job's attributes; $jobid is the job-id that an earlier successful
// Print-Job reported.
const char* kGetJobAttributes = R"({
  NAME "Get-Job-Attributes"
  OPERATION Get-Job-Attributes
  GROUP operation-attributes-tag
  ATTR charset attributes-charset utf-8
  ATTR naturalLanguage attributes-natural-language en
  ATTR uri printer-uri $uri
  ATTR integer job-id $jobid
}
)";

// The verbose output of one ipptool run, with the status name parsed out of it.
struct IppToolResult {
    std::string status;  // the status-code name ipptool reports
    std::string output;
    // Finds the first line of the form "name (type) = value" and returns its value text, or an
    // empty string if there is none; for example, "job-id (integer) = 7" gives "7". The name is
    // inserted into the pattern as regex text.
    std::string attribute(const std::string& name) const {
        std::smatch match;
        if (std::regex_search(output, match, std::regex("\\b" + name + " \\([^)]*\\) = ([^\\n]*)"))) {
            return match[1];
        }
        return {};
    }
};

class PrintJobEndToEndTest : public ::testing::Test {
protected:
    // Runs once for the whole suite: it writes the sample documents (a 5-page PDF and a 3-page
    // URF) and both scripts into a new temporary folder, and sets IppJob's resources directory
    // before any server exists.
    static void SetUpTestSuite() {
        char folder[] = "/tmp/tavrin-e2e-XXXXXX";
        // mkdtemp rewrites the XXXXXX in place, so folder holds the created path afterwards.
        ASSERT_NE(mkdtemp(folder), nullptr);
        documents_ = folder;
        ASSERT_TRUE(test::makePdf(documents_ + "/five.pdf", 5));
        ASSERT_TRUE(test::makeUrf(documents_ + "/three.urf", 3));
        std::ofstream(documents_ + "/print-job.test") << kPrintJob;
        std::ofstream(documents_ + "/get-job-attributes.test") << kGetJobAttributes;
        IppJob::setResourcesDirectory(TAVRIN_SOURCE_DIR "/packaging/resources");
    }
    // Removes only the shared documents and scripts; each test's saved files live under its own
    // root_.
    static void TearDownTestSuite() { fs::remove_all(documents_); }

    void SetUp() override {
        auto& net = test::TestNetwork::shared();
        // Stops the test at once, printing the network's error, if the test network is not
        // running.
        ASSERT_TRUE(net.isRunning()) << net.error();
        folder_ = root_.base() + "/PDF";
        auto config = PrinterConfig::createSaveToFileWithName("Save as PDF", folder_);
        config->setSharing(true);
        server_ = std::make_shared<IppServer>(preferences_);
        // addDestination and start run on the main loop, and runOnMainLoop waits for them, so
        // port() below is read after start() has returned.
        runOnMainLoop([&] {
            server_->addDestination(
                IppVirtualDestination::create("Save as PDF", config, "tavrin test", preferences_));
            server_->start();
        });
        // A port of 0 means start() is not listening.
        ASSERT_NE(server_->port(), 0);
        // The space in the printer name is written as %20 in the URI path.
        uri_ = "ipp://127.0.0.1:" + std::to_string(server_->port()) + "/printers/Save%20as%20PDF";
    }
    void TearDown() override {
        // server_ is still null if SetUp stopped at an assertion before creating it.
        if (server_) {
            runOnMainLoop([&] { server_->stop(); });
            server_.reset();
        }
    }

    // Posts work to the shared main loop, then runs the loop until the flag set after work() is
    // true or the 30000 limit passes.
    static void runOnMainLoop(const std::function<void()>& work) {
        bool done = false;
        platform::MainLoop::shared().post([&] {
            work();
            done = true;
        });
        platform::MainLoop::shared().runUntil([&] { return done; }, 30000);
    }

    // Runs ipptool against this test's server with a script from documents_. -t prints a test
    // report, -v prints the response attributes that attribute() searches, and -T 60 sets the
    // timeout. Each variable is passed as -d name=value and a document as -f.
    IppToolResult ipptool(const std::string& test, const std::vector<std::string>& variables,
                          const std::string& file = {}) {
        std::vector<std::string> argv = {"ipptool", "-tv", "-T", "60"};
        for (const auto& variable : variables) {
            argv.push_back("-d");
            argv.push_back(variable);
        }
        if (!file.empty()) {
            argv.push_back("-f");
            argv.push_back(file);
        }
        argv.push_back(uri_);
        argv.push_back(documents_ + "/" + test);
        IppToolResult result;
        // The program's exit status is not checked; the outcome is read only from its output.
        test::runProgram(argv, &result.output);
        std::smatch match;
        // status stays empty when no status-code line is printed, and the tests' assertions then
        // show the whole output.
        if (std::regex_search(result.output, match, std::regex("status-code = ([a-z-]+)"))) {
            result.status = match[1];
        }
        return result;
    }

    // The default range 1-1000 covers every page of the sample documents.
    IppToolResult printJob(const std::string& file, const std::string& name, const std::string& format,
                           const std::string& pages = "1-1000", const std::string& mode = "color") {
        return ipptool("print-job.test",
                       {"jobname=" + name, "format=" + format, "pages=" + pages, "mode=" + mode}, file);
    }

    // Uses the error_code overload, so a folder that does not exist yet gives an empty list
    // instead of an exception.
    std::vector<fs::path> saved() const {
        std::vector<fs::path> files;
        std::error_code error;
        for (const auto& entry : fs::directory_iterator(folder_, error)) {
            files.push_back(entry.path());
        }
        return files;
    }

    // Shared by every test of the suite and filled in by SetUpTestSuite.
    static inline std::string documents_;
    // Declared before preferences_: members are initialised in declaration order, and
    // preferences_'s initialiser calls root_.path.
    test::TempRoot root_;
    // The product settings the daemon hands its destinations: the defaults, below the test root.
    std::shared_ptr<TavrinPreferences> preferences_ =
        TavrinPreferences::createWithPath(root_.path(TavrinPreferences::kSystemPath));
    std::shared_ptr<IppServer> server_;
    std::string folder_;
    std::string uri_;
};

TEST_F(PrintJobEndToEndTest, PdfPageRangeIsSavedAndTheJobReportedCompleted) {
    const auto result = printJob(documents_ + "/five.pdf", "Quarterly report (v2)", "application/pdf", "2-3");
    ASSERT_EQ(result.status, "successful-ok") << result.output;
    const std::string jobId = result.attribute("job-id");
    ASSERT_FALSE(jobId.empty()) << result.output;
    // The job id must be positive and at most 10000.
    EXPECT_GE(std::stoi(jobId), 1);
    EXPECT_LE(std::stoi(jobId), 10000);

    const auto files = saved();
    ASSERT_EQ(files.size(), 1u);
    // The name is two digit groups, 8 and 6 digits long, followed by the job name without its
    // parentheses: "Quarterly report (v2)" becomes "Quarterly report v2".
    EXPECT_TRUE(
        std::regex_match(files[0].filename().string(), std::regex(R"(\d{8}-\d{6}-Quarterly report v2\.pdf)")))
        << files[0];
    // Only pages 2 and 3 of the five are kept, in their original order.
    EXPECT_EQ(test::pdfPageCount(files[0].string()), 2);
    const std::string text = test::pdfText(files[0].string());
    const auto two = text.find("Page 2"), three = text.find("Page 3");
    ASSERT_NE(two, std::string::npos);
    ASSERT_NE(three, std::string::npos);
    EXPECT_LT(two, three);
    // Colour mode must not reduce the saved PDF to gray.
    EXPECT_FALSE(test::pdfIsGray(files[0].string()));

    // The job id from the Print-Job answer is queried again. The query must take at least one
    // second, and the job must then be reported completed.
    const auto start = std::chrono::steady_clock::now();
    const auto state = ipptool("get-job-attributes.test", {"jobid=" + jobId});
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
    EXPECT_EQ(state.status, "successful-ok") << state.output;
    EXPECT_EQ(state.attribute("job-id"), jobId);
    EXPECT_EQ(state.attribute("job-state"), "completed");
}

TEST_F(PrintJobEndToEndTest, MonochromeUrfIsConvertedAndSavedInGray) {
    // Monochrome output must make the saved PDF gray.
    const auto result = printJob(documents_ + "/three.urf", "Scan", "image/urf", "1-1", "monochrome");
    ASSERT_EQ(result.status, "successful-ok") << result.output;
    const auto files = saved();
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(test::pdfPageCount(files[0].string()), 3);  // no page range for URF
    EXPECT_TRUE(test::pdfIsGray(files[0].string()));
}

TEST_F(PrintJobEndToEndTest, UnreadableDocumentsGetAnErrorAndTheNextJobIsServed) {
    // value() throws if the sample document cannot be read.
    const std::string urf = platform::SafeFile::readContents(documents_ + "/three.urf").value();
    const std::string truncated = root_.base() + "/truncated.urf";
    // Keeps only the first half of a valid URF, so the raster data stops partway.
    platform::SafeFile::writeContents(truncated, urf.substr(0, urf.size() / 2));
    const std::string noise = root_.base() + "/noise.pdf";
    std::string bytes(20000, '\0');
    // The bytes come from a fixed formula on the index, so they are the same on every run.
    for (size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] = static_cast<char>((i * 2654435761u) >> 9);
    }
    platform::SafeFile::writeContents(noise, bytes);

    // Each bad document must be refused with a document-format error.
    for (const auto& [file, format] :
         {std::pair{truncated, "image/urf"}, std::pair{noise, "application/pdf"}}) {
        const auto result = printJob(file, "bad", format);
        EXPECT_EQ(result.status, "client-error-document-format-error") << result.output;
    }
    // Failed jobs leave no file, and the server still accepts and saves the next good job.
    EXPECT_TRUE(saved().empty());
    const auto good = printJob(documents_ + "/five.pdf", "good", "application/pdf");
    EXPECT_EQ(good.status, "successful-ok") << good.output;
    EXPECT_EQ(saved().size(), 1u);
}

// A job that yields no page is no success: the client hears why, and nothing is saved.
TEST_F(PrintJobEndToEndTest, JobsWithoutPagesGetAClientErrorAndNothingIsSaved) {
    // 10-20 lies beyond the five pages, and 0-0 names page 0, which is below page 1.
    for (const char* pages : {"10-20", "0-0"}) {  // ipptool sends no reversed range
        const auto result = printJob(documents_ + "/five.pdf", "empty", "application/pdf", pages);
        EXPECT_EQ(result.status, "client-error-attributes-or-values-not-supported") << pages << result.output;
        // The message must state the document's page count, 5 here.
        EXPECT_NE(result.attribute("status-message").find("selects no page of the 5-page document"),
                  std::string::npos)
            << result.output;
    }
    // No page, and one page 0 rows high (8-bit gray, 8 pixels wide, 300 dpi, one white line group).
    const std::string zeroRows = test::urfHeader(1) + test::whiteUrfPage(8, 0) + std::string("\0\x80", 2);
    // The 12-byte signature-only file and the zero-row page must both be reported as having no
    // pages.
    for (const std::string& bytes : {std::string("UNIRAST\0\0\0\0\0", 12), zeroRows}) {
        const std::string noPages = root_.base() + "/none.urf";
        platform::SafeFile::writeContents(noPages, bytes);
        const auto result = printJob(noPages, "empty", "image/urf");
        EXPECT_EQ(result.status, "client-error-document-format-error") << result.output;
        EXPECT_EQ(result.attribute("status-message"), "The URF document has no pages");
    }
    // Neither an empty page selection nor an empty URF leaves a file in the folder.
    EXPECT_TRUE(saved().empty());
}

}  // namespace
}  // namespace tavrin
