// Virtual destinations: saving jobs into folders and opening them with applications.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include "common/PrinterConfig.h"
#include "platform/files/SafeFile.h"
#include "tavrinDaemon/IppAttribute.h"
#include "tavrinDaemon/IppJob.h"
#include "tavrinDaemon/IppVirtualDestination.h"
#include "tests/jobs/TestDocuments.h"
#include "tests/support/TempRoot.h"

namespace tavrin {
namespace {

namespace fs = std::filesystem;

// Lists the names of the entries directly in `folder`, hidden ones included, sorted. A missing or
// unreadable folder yields an empty list, because the error_code overload gives an end iterator
// instead of throwing.
std::vector<std::string> filesIn(const std::string& folder) {
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder, error)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Each test gets a fresh TempRoot, whose /tmp and ~ paths the destinations write into. The XDG
// tree, the launch log and the two sample documents are shared by the whole suite.
class IppVirtualDestinationTest : public ::testing::Test {
protected:
    // Applications live in a private XDG tree, set once per process before GIO reads it; GIO keeps
    // what it read, so the tree stays until the process ends. The application records every launch in
    // a log.
    static void SetUpTestSuite() {
        // A repeated run calls SetUpTestSuite again. A non-empty xdg_ means the tree is already in
        // the environment, and GIO would not pick up a new one.
        if (!xdg_.empty()) {
            return;
        }
        // mkdtemp rewrites the trailing XXXXXX in place, so the template must be a writable array
        // ending in those six characters.
        char folder[] = "/tmp/tavrin-vdest-XXXXXX";
        ASSERT_NE(mkdtemp(folder), nullptr);
        xdg_ = folder;
        fs::create_directories(xdg_ + "/data/applications");
        fs::create_directories(xdg_ + "/config");
        launches_ = xdg_ + "/launches.log";
        // The fake application is a shell script that appends its arguments to launches_, one line
        // per launch. waitForLaunch reads that line back.
        std::ofstream(xdg_ + "/app.sh") << "#!/bin/sh\necho \"$@\" >> '" << launches_ << "'\n";
        fs::permissions(xdg_ + "/app.sh", fs::perms(0755));
        // Exec puts 'viewer' before the file path (%f), so a launch is logged as 'viewer <path>'.
        // It is the only desktop entry in the tree.
        std::ofstream(xdg_ + "/data/applications/viewer.desktop")
            << "[Desktop Entry]\nType=Application\nName=Viewer\nExec=" << xdg_
            << "/app.sh viewer %f\nMimeType=application/pdf;\n";
        // Makes the viewer the default for PDF. Destinations naming an unknown application fall
        // back to this default (UnknownApplicationsOpenWithThePdfViewer).
        std::ofstream(xdg_ + "/config/mimeapps.list")
            << "[Default Applications]\napplication/pdf=viewer.desktop\n";
        // The *_DIRS variables point at a folder that is never created, so system-wide entries and
        // defaults cannot change which application is chosen.
        setenv("XDG_DATA_HOME", (xdg_ + "/data").c_str(), 1);
        setenv("XDG_DATA_DIRS", (xdg_ + "/none").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (xdg_ + "/config").c_str(), 1);
        setenv("XDG_CONFIG_DIRS", (xdg_ + "/none").c_str(), 1);
        // Removing the session bus address leaves GIO no session bus while it launches the script.
        unsetenv("DBUS_SESSION_BUS_ADDRESS");
        // Made once: every job-submitting test reads the five-page PDF, and
        // LongJobNamesAreShortenedToFit reads the one-page URF.
        ASSERT_TRUE(test::makePdf(xdg_ + "/five.pdf", 5));
        ASSERT_TRUE(test::makeUrf(xdg_ + "/one.urf", 1, 50));
        // Removal is left to process exit rather than a suite teardown, because a repeated run
        // must find the tree still in place.
        std::atexit(removeXdgTree);
    }
    // A launched viewer may still be writing into the folder for a moment: try again until it is gone.
    static void removeXdgTree() {
        std::error_code error;
        // remove_all reports failure through `error`. The comma expression retries while it fails,
        // up to 50 attempts 100 ms apart (about five seconds), and stops at the first success.
        for (int attempt = 0; attempt < 50 && (fs::remove_all(xdg_, error), error); ++attempt) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }

    void SetUp() override {
        // The opening destinations write their files into the root's /tmp. Removing the log lets
        // waitForLaunch see only this test's launch.
        fs::create_directories(root_.path("/tmp"));
        fs::remove(launches_);
    }

    // Builds a job from the five-page PDF. An optional page-range attribute limits what is
    // delivered; for example, 1..1 yields a one-page file.
    std::shared_ptr<IppJob> pdfJob(std::shared_ptr<IppAttribute> pageRange = nullptr) {
        const std::string bytes = platform::SafeFile::readContents(xdg_ + "/five.pdf").value();
        return IppJob::create(std::vector<std::uint8_t>(bytes.begin(), bytes.end()), "http://host:1/printers",
                              std::move(pageRange), false);
    }

    // The viewer runs as a separate process, so the log is polled up to 200 times, 25 ms apart
    // (five seconds). Returns the first non-empty contents, or an empty string on timeout.
    std::string waitForLaunch() {
        for (int i = 0; i < 200; ++i) {
            if (auto text = platform::SafeFile::readContents(launches_); text && !text->empty()) {
                return *text;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
        return {};
    }

    // Static so that SetUpTestSuite and the atexit handler can reach them. xdg_ stays empty until
    // the tree exists.
    static inline std::string xdg_;
    static inline std::string launches_;
    test::TempRoot root_;
};

// Even a destination named "Color Duplex" carries neither key. Its name is percent-encoded in rp
// (a blank becomes %20), qtotal is "1", and a pdl key is present.
TEST_F(IppVirtualDestinationTest, TxtRecordNeverHasDuplexOrColor) {
    auto destination = IppVirtualDestination::create(
        "Color Duplex", PrinterConfig::createSaveToFileWithName("Color Duplex", std::nullopt), "tavrin test");
    const auto txt = destination->txtRecordDictionary();
    EXPECT_EQ(txt.count("Duplex") + txt.count("Color"), 0u);
    EXPECT_EQ(txt.at("rp"), "/printers/Color%20Duplex");
    EXPECT_EQ(txt.at("qtotal"), "1");
    EXPECT_EQ(txt.count("pdl"), 1u);
}

// With no folder in the configuration, jobs go to ~/Documents/tavrinPDF. That folder does not
// exist beforehand, so saving must create it.
TEST_F(IppVirtualDestinationTest, SavesIntoTheDefaultFolderUnderDateAndSafeName) {
    auto destination = IppVirtualDestination::create(
        "Save", PrinterConfig::createSaveToFileWithName("Save", std::nullopt), std::nullopt);
    const std::string folder = root_.path("~/Documents/tavrinPDF");
    ASSERT_FALSE(fs::exists(root_.path("~/Documents")));

    auto job = pdfJob();
    ASSERT_TRUE(job->submitJobWithName("Trip (day 1).pdf", destination));
    // Saving still gives the job a remote id, checked only to lie within 1..10000.
    EXPECT_GE(job->remoteJobId(), 1);
    EXPECT_LE(job->remoteJobId(), 10000);
    const auto names = filesIn(folder);
    ASSERT_EQ(names.size(), 1u);
    // The name becomes stamp-name.pdf. "Trip (day 1).pdf" loses its parentheses and dot, giving
    // "Trip day 1pdf", and then ".pdf" is appended.
    EXPECT_TRUE(std::regex_match(names[0], std::regex(R"(\d{8}-\d{6}-Trip day 1pdf\.pdf)"))) << names[0];
    EXPECT_EQ(test::pdfPageCount(folder + "/" + names[0]), 5);

    // A name that sanitises to nothing, and a job without a name.
    ASSERT_TRUE(pdfJob()->submitJobWithName("\xe6\x97\xa5\xe6\x9c\xac", destination));
    ASSERT_TRUE(pdfJob()->submitJobWithName(std::nullopt, destination));
    auto all = filesIn(folder);
    ASSERT_EQ(all.size(), 3u);
    // In the order of what follows the date and time: the jobs may fall into different seconds.
    const auto afterTime = [](const std::string& name) {
        // The first 15 characters are the eight-digit and six-digit stamp with its dash. Sorting
        // by the rest orders "-.pdf" (.) before "-Trip…" (T) and before "-untitled.pdf" (u).
        return name.substr(std::min<std::size_t>(name.size(), 15));
    };
    std::sort(all.begin(), all.end(),
              [&](const auto& a, const auto& b) { return afterTime(a) < afterTime(b); });
    EXPECT_TRUE(std::regex_match(all[0], std::regex(R"(\d{8}-\d{6}-\.pdf)"))) << all[0];
    EXPECT_TRUE(std::regex_match(all[2], std::regex(R"(\d{8}-\d{6}-untitled\.pdf)"))) << all[2];
}

TEST_F(IppVirtualDestinationTest, SavedFileTakesTheFolderAttributesAndPageRange) {
    const std::string folder = root_.base() + "/shared folder";
    fs::create_directories(folder);
    // Changing a folder's owner needs the privilege to chown, and the test asserts that it
    // succeeds.
    ASSERT_EQ(chown(folder.c_str(), 65534, 65534), 0);
    // The saved file takes the folder's owner, group, permission bits and modification time,
    // without the set-group-id bit: 02751 on the folder becomes 0751 on the file.
    ASSERT_EQ(chmod(folder.c_str(), 02751), 0);  // set-group-id: not a file's business
    auto destination = IppVirtualDestination::create(
        "Save", PrinterConfig::createSaveToFileWithName("Save", folder), std::nullopt);
    auto range = std::make_shared<IppAttribute>();
    range->setValueType(IppAttribute::kRange);
    range->setAttrLowerIntValue(1);
    range->setAttrUpperIntValue(1);
    ASSERT_TRUE(pdfJob(range)->submitJobWithName("first page", destination));
    const auto names = filesIn(folder);
    ASSERT_EQ(names.size(), 1u);
    const std::string file = folder + "/" + names[0];
    EXPECT_EQ(test::pdfPageCount(file), 1);
    struct stat folderStat {
    }, fileStat{};
    ASSERT_EQ(::stat(folder.c_str(), &folderStat), 0);
    ASSERT_EQ(::stat(file.c_str(), &fileStat), 0);
    EXPECT_EQ(fileStat.st_uid, 65534u);
    EXPECT_EQ(fileStat.st_gid, 65534u);
    EXPECT_EQ(fileStat.st_mode & 07777, 0751u);
    EXPECT_EQ(fileStat.st_mtim.tv_sec, folderStat.st_mtim.tv_sec);
}

// A saved job never replaces another file: jobs of one name within one second get numbered names.
TEST_F(IppVirtualDestinationTest, JobsOfOneNameInOneSecondAreAllKept) {
    const std::string folder = root_.base() + "/saved";
    auto destination = IppVirtualDestination::create(
        "Save", PrinterConfig::createSaveToFileWithName("Save", folder), std::nullopt);
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(pdfJob()->submitJobWithName("dup", destination));
    }
    const auto names = filesIn(folder);
    ASSERT_EQ(names.size(), 3u);
    std::set<std::string> dates;
    for (const auto& name : names) {
        // Same-named jobs get " 2", " 3" and so on before the extension, never overwriting an
        // existing file.
        EXPECT_TRUE(std::regex_match(name, std::regex(R"(\d{8}-\d{6}-dup( [23])?\.pdf)"))) << name;
        EXPECT_EQ(test::pdfPageCount(folder + "/" + name), 5) << name;
        dates.insert(name.substr(0, 15));
    }
    // Only when all three share one stamp is the order checked. A blank (0x20) sorts before '.',
    // so "-dup 2.pdf" and "-dup 3.pdf" come before "-dup.pdf".
    if (dates.size() == 1) {  // all three within one second
        EXPECT_EQ(names[0].substr(15), "-dup 2.pdf");
        EXPECT_EQ(names[1].substr(15), "-dup 3.pdf");
        EXPECT_EQ(names[2].substr(15), "-dup.pdf");
    }
}

// A job name of any length is shortened so that the whole file name fits the file system's limit
// (255 bytes), for a saved PDF, a saved URF job and a job opened from /tmp.
TEST_F(IppVirtualDestinationTest, LongJobNamesAreShortenedToFit) {
    const std::string folder = root_.base() + "/saved";
    const std::string longName(300, 'n');
    auto save = IppVirtualDestination::create("Save", PrinterConfig::createSaveToFileWithName("Save", folder),
                                              std::nullopt);
    // The 300-byte name alone exceeds the 255-byte limit, so it must be cut to make room for the
    // stamp and extension.
    ASSERT_TRUE(pdfJob()->submitJobWithName(longName, save));
    ASSERT_TRUE(pdfJob()->submitJobWithName(longName, save));  // numbered, and still fits
    const std::string urf = platform::SafeFile::readContents(xdg_ + "/one.urf").value();
    auto urfJob = IppJob::create(std::vector<std::uint8_t>(urf.begin(), urf.end()), "", nullptr, false);
    // A URF job is converted and saved as a PDF, so its name also ends in ".pdf". statusMessage
    // explains a failure.
    ASSERT_TRUE(urfJob->submitJobWithName(std::string(226, 'u'), save)) << urfJob->statusMessage();
    const auto names = filesIn(folder);
    ASSERT_EQ(names.size(), 3u);
    for (const auto& name : names) {
        EXPECT_LE(name.size(), 255u) << name;
        EXPECT_TRUE(name.ends_with(".pdf")) << name;
    }
    auto open = IppVirtualDestination::create(
        "Open", PrinterConfig::createOpenUsingAppWithName("Open", "preview.app"), std::nullopt);
    ASSERT_TRUE(pdfJob()->submitJobWithName(longName, open));
    // Opened files carry no stamp: 251 bytes of name plus ".pdf" is exactly 255.
    const std::string opened = root_.path("/tmp/" + std::string(251, 'n') + ".pdf");
    EXPECT_EQ(test::pdfPageCount(opened), 5);
    EXPECT_EQ(waitForLaunch(), "viewer " + opened + "\n");
}

// Jobs written to /tmp hold the user's documents: readable by this user alone. Saved files keep the
// folder's permission bits (SavedFileTakesTheFolderAttributesAndPageRange).
TEST_F(IppVirtualDestinationTest, JobFilesInTmpAreReadableByTheUserAlone) {
    auto destination = IppVirtualDestination::create(
        "Open", PrinterConfig::createOpenUsingAppWithName("Open", "preview.app"), std::nullopt);
    ASSERT_TRUE(pdfJob()->submitJobWithName("Private", destination));
    struct stat st {};
    ASSERT_EQ(::stat(root_.path("/tmp/Private.pdf").c_str(), &st), 0);
    // Only owner read and write bits. The listing also shows that no temporary files are left
    // beside the job.
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(filesIn(root_.path("/tmp")), std::vector<std::string>{"Private.pdf"});
    EXPECT_EQ(waitForLaunch(), "viewer " + root_.path("/tmp/Private.pdf") + "\n");
}

TEST_F(IppVirtualDestinationTest, FailuresAreReported) {
    // A folder that cannot be made (below a file).
    const std::string blocker = root_.base() + "/file";
    std::ofstream(blocker) << "x";
    auto blocked = IppVirtualDestination::create(
        "Save", PrinterConfig::createSaveToFileWithName("Save", blocker + "/pdfs"), std::nullopt);
    auto job = pdfJob();
    // Creating "pdfs" below a regular file fails, and the job reports a device error instead of
    // succeeding.
    EXPECT_FALSE(job->submitJobWithName("job", blocked));
    EXPECT_EQ(job->statusCode(), IppJob::kStatusDeviceError);

    // A document that cannot be read.
    auto save = IppVirtualDestination::create(
        "Save", PrinterConfig::createSaveToFileWithName("Save", root_.base() + "/out"), std::nullopt);
    // Seven bytes that the format reader rejects: the job fails with a document-format error.
    const std::string noise = "UNIRAST";
    auto bad = IppJob::create(std::vector<std::uint8_t>(noise.begin(), noise.end()), "", nullptr, false);
    EXPECT_FALSE(bad->submitJobWithName("bad", save));
    EXPECT_EQ(bad->statusCode(), IppJob::kStatusDocumentFormatError);
    EXPECT_TRUE(filesIn(root_.base() + "/out").empty());  // hidden files included: no leftovers
}

TEST_F(IppVirtualDestinationTest, OpensWithTheApplicationAsJobOne) {
    auto destination = IppVirtualDestination::create(
        "Open", PrinterConfig::createOpenUsingAppWithName("Open", "preview.app"), std::nullopt);
    auto job = pdfJob();
    ASSERT_TRUE(job->submitJobWithName("Boarding pass", destination));
    // A job opened with an application always reports remote id 1.
    EXPECT_EQ(job->remoteJobId(), 1);
    const std::string file = root_.path("/tmp/Boarding pass.pdf");
    EXPECT_EQ(test::pdfPageCount(file), 5);
    EXPECT_EQ(waitForLaunch(), "viewer " + file + "\n");
}

TEST_F(IppVirtualDestinationTest, UnknownApplicationsOpenWithThePdfViewer) {
    // An application name that no desktop entry matches still launches, using the default PDF
    // viewer.
    auto destination = IppVirtualDestination::create(
        "iTunes", PrinterConfig::createOpenUsingAppWithName("iTunes", "iTunes.app"), std::nullopt);
    ASSERT_TRUE(pdfJob()->submitJobWithName("Book", destination));
    EXPECT_EQ(waitForLaunch(), "viewer " + root_.path("/tmp/Book.pdf") + "\n");
}

// A shared record of no known type (another kind, an unknown or a missing TYPE) delivers nothing, and
// its jobs fail with an error status instead of a success.
TEST_F(IppVirtualDestinationTest, OtherRecordTypesFailTheirJobs) {
    // One record with an unrecognised TYPE value and one with no TYPE. The local-printer record
    // below is a known type but not a virtual destination.
    PrinterConfig::Parameters unknown{{PrinterConfig::kName, PlistValue(std::string("Odd"))},
                                      {PrinterConfig::kType, PlistValue(std::string("FAX"))}};
    PrinterConfig::Parameters missing{{PrinterConfig::kName, PlistValue(std::string("Odd"))}};
    for (const auto& config :
         {PrinterConfig::createLocalPrinterWithName("Odd", "Odd"),
          PrinterConfig::createWithParameters(unknown), PrinterConfig::createWithParameters(missing)}) {
        auto destination = IppVirtualDestination::create("Odd", config, std::nullopt);
        auto job = pdfJob();
        EXPECT_FALSE(job->submitJobWithName("odd", destination));
        EXPECT_EQ(job->statusCode(), IppJob::kStatusDeviceError);
    }
    // No failed job leaves a file in /tmp.
    EXPECT_TRUE(filesIn(root_.path("/tmp")).empty());
}

}  // namespace
}  // namespace tavrin
