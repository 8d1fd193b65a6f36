// The application core with a recording delegate, under a temporary root and home. The stores are the
// process's, so ctest runs every test in a process of its own.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "common/ApplicationCore.h"
#include "common/ApplicationCoreDelegate.h"
#include "common/KelmLogFormatter.h"
#include "common/PrinterList.h"
#include "common/TavrinPreferences.h"
#include "common/UserPreferences.h"
#include "platform/loop/MainLoop.h"
#include "tests/support/TempRoot.h"

namespace tavrin {
namespace {

constexpr const char* kPrinters = "/Library/Application Support/tavrinPro/printers.plist";

class Recorder : public ApplicationCoreDelegate {
public:
    void preferencesDidChange(TavrinPreferences&) override {}
    void userPreferencesDidChange(UserPreferences&) override {}
    void printerListDidChange(PrinterList&) override {}
    void applicationBundleDidChange() override { ++bundleChanges; }
    void printerListWasReadAgain() override { ++printerListReads; }
    void catalogueFileWillBeWatched(const log::Site& site, const std::string& path) override {
        TLOG_INFO_FOR(site, "catalogue next: {}", path);
    }

    int bundleChanges = 0;
    int printerListReads = 0;
};

std::string lineOf(const char* function, const std::string& message) {
    return KelmLogFormatter::formatLogMessage("ApplicationCoreTest.cpp", function, message) + "\n";
}

class ApplicationCoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::filesystem::create_directories(root_.path("/Library/Application Support/tavrinPro"));
        recorder_ = std::make_shared<Recorder>();
        core_ = std::make_unique<ApplicationCore>(recorder_, "TavrinProStatus");
    }

    // Stands for a delegate's watcher operation: the core's lines are logged under it.
    void fileWatcherDidReceiveEvent(const std::string& kind, const std::string& path) {
        core_->dispatchFileEvent(kind, path, TLOG_SITE);
    }

    test::TempRoot root_;
    std::shared_ptr<Recorder> recorder_;
    std::unique_ptr<ApplicationCore> core_;
};

// Both bundles end the program, written with or without a trailing slash; another bundle is logged as
// not recognised; every line carries the caller's file and operation.
TEST_F(ApplicationCoreTest, BundleEventsEndTheProgramAndAreLoggedUnderTheCallersOperation) {
    ::testing::internal::CaptureStderr();
    fileWatcherDidReceiveEvent("attrib", "/Applications/tavrinPro.app/");
    fileWatcherDidReceiveEvent("delete_self", "/Applications/tavrinPro.app/Contents/TavrinProStatus.app");
    fileWatcherDidReceiveEvent("attrib", "/Applications/Other.app");
    const std::string error = ::testing::internal::GetCapturedStderr();

    EXPECT_EQ(recorder_->bundleChanges, 2);
    for (const std::string& message :
         {std::string("Received notification about path: /Applications/tavrinPro.app/ with notification of: "
                      "attrib"),
          std::string("Exiting app due to app being moved"),
          std::string("File notification was not recognized: Other")}) {
        EXPECT_NE(error.find(lineOf("fileWatcherDidReceiveEvent", message)), std::string::npos)
            << message << "\n"
            << error;
    }
}

// A settings file is read again only when its content changed; the delegate hears of the catalogue.
TEST_F(ApplicationCoreTest, TheCatalogueIsReadAgainOnlyWhenItsContentChanged) {
    root_.writeFile(kPrinters,
                    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
                    "\t<key>Hall</key>\n\t<dict/>\n</dict>\n</plist>\n");
    fileWatcherDidReceiveEvent("close_write", root_.path(kPrinters));
    EXPECT_EQ(recorder_->printerListReads, 1);
    EXPECT_TRUE(core_->printerList()->isPrinterInList("Hall"));

    fileWatcherDidReceiveEvent("close_write", root_.path(kPrinters));
    EXPECT_EQ(recorder_->printerListReads, 1);
    EXPECT_EQ(recorder_->bundleChanges, 0);
}

// A catalogue emptied or cut by a rewrite in place (an editor, a script: truncate, then write) is looked
// at again shortly before anything is taken from it: the printers stay through the rewrite and the
// delegate hears of no read. Only a file that stays empty is taken as it is, after the last look.
TEST_F(ApplicationCoreTest, ACatalogueCaughtMidRewriteIsLookedAtAgainBeforeItsPrintersGo) {
    const std::string whole =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
        "\t<key>Hall</key>\n\t<dict/>\n</dict>\n</plist>\n";
    const std::string path = root_.path(kPrinters);
    const auto writeInPlace = [&path](const std::string& bytes) { std::ofstream(path) << bytes; };
    auto& loop = platform::MainLoop::shared();
    const auto runFor = [&loop](std::chrono::milliseconds time) {
        loop.runUntil([] { return false; }, static_cast<int>(time.count()));
    };
    writeInPlace(whole);
    fileWatcherDidReceiveEvent("close_write", path);
    ASSERT_EQ(recorder_->printerListReads, 1);

    for (const std::string& caught : {std::string(), whole.substr(0, whole.size() / 2)}) {
        SCOPED_TRACE(caught.empty() ? "emptied" : "cut");
        writeInPlace(caught);
        fileWatcherDidReceiveEvent("write", path);
        EXPECT_TRUE(core_->printerList()->isPrinterInList("Hall"));
        runFor(ApplicationCore::kCatalogueRetryDelay / 2);
        EXPECT_TRUE(core_->printerList()->isPrinterInList("Hall"));
        writeInPlace(whole);
        fileWatcherDidReceiveEvent("close_write", path);
        runFor(ApplicationCore::kCatalogueRetryDelay * 3);
        EXPECT_TRUE(core_->printerList()->isPrinterInList("Hall"));
        EXPECT_EQ(recorder_->printerListReads, 1);
    }

    // Left empty: taken as it is once the looks are used up.
    writeInPlace("");
    fileWatcherDidReceiveEvent("close_write", path);
    EXPECT_TRUE(core_->printerList()->isPrinterInList("Hall"));
    EXPECT_TRUE(loop.runUntil(
        [&] { return recorder_->printerListReads == 2; },
        static_cast<int>(
            (ApplicationCore::kCatalogueRetryDelay * (ApplicationCore::kCatalogueRetries + 20)).count())));
    EXPECT_FALSE(core_->printerList()->isPrinterInList("Hall"));
}

// The three files are created empty when missing (the user's preferences folder too) and the set-up
// lines, the delegate's own included, are logged under the caller's operation.
TEST_F(ApplicationCoreTest, StartMonitoringFilesCreatesTheMissingFilesAndLogsUnderTheCaller) {
    ::testing::internal::CaptureStderr();
    core_->startMonitoringFiles(nullptr, TLOG_SITE);
    const std::string error = ::testing::internal::GetCapturedStderr();

    ASSERT_TRUE(core_->fileMonitor());
    for (const char* path : {TavrinPreferences::kSystemPath, UserPreferences::kPath, kPrinters}) {
        EXPECT_EQ(root_.readFile(path), std::string()) << path;
    }
    EXPECT_NE(error.find(lineOf("TestBody", "Monitoring changes in printer plist: " + root_.path(kPrinters)) +
                         lineOf("TestBody", "catalogue next: " + root_.path(kPrinters))),
              std::string::npos)
        << error;
    EXPECT_NE(error.find(lineOf("TestBody", "Monitoring changes in the user prefences plist: " +
                                                root_.path(UserPreferences::kPath))),
              std::string::npos)
        << error;
}

}  // namespace
}  // namespace tavrin
