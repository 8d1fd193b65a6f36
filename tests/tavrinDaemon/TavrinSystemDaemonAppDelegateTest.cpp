// The daemon's delegate in-process, under a temporary root and home, with no CUPS scheduler (or an
// empty one where queues must be known gone) and the IPP server not listening: catalogue
// synchronisation, name trimming, the watched files' reactions and the ways the process ends.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "common/PrinterConfig.h"
#include "common/PrinterList.h"
#include "common/TavrinPreferences.h"
#include "platform/loop/MainLoop.h"
#include "tavrinDaemon/IppDestination.h"
#include "tavrinDaemon/IppServer.h"
#include "tavrinDaemon/TavrinSystemDaemonAppDelegate.h"
#include "tests/support/TempRoot.h"
#include "tests/support/TestCups.h"

using tavrin::PrinterConfig;
using tavrin::PrinterList;
using tavrin::TavrinSystemDaemonAppDelegate;
using Delegate = TavrinSystemDaemonAppDelegate;

namespace {

class DelegateTest : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("CUPS_SERVER", (root_.base() + "/no-cups.sock").c_str(), 1);  // no print queues at all
        setenv("CUPS_SERVERROOT", (root_.base() + "/cups").c_str(), 1);
        setenv("DBUS_SYSTEM_BUS_ADDRESS", ("unix:path=" + root_.base() + "/no-bus").c_str(), 1);
        std::filesystem::create_directories(root_.path("/Library/Application Support/tavrinPro"));
    }

    void writeCatalogue(const std::string& xmlEntries) {
        root_.writeFile(PrinterList::kPath,
                        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>" +
                            xmlEntries + "</dict></plist>\n");
    }
    static std::string entry(const std::string& name, const std::string& type, bool shared) {
        return "<key>" + name + "</key><dict><key>NAME</key><string>" + name +
               "</string><key>TYPE</key><string>" + type + "</string><key>QUEUENAME</key><string>" + name +
               "</string>" + (shared ? "<key>SHARING</key><true/>" : "") + "</dict>";
    }

    tavrin::test::TempRoot root_;
};

TEST_F(DelegateTest, ConstructionDropsVanishedLocalPrintersOnlyAndSurvivesBrokenEntries) {
    tavrin::test::TestCups cups;  // reachable, with no queues: a LOCAL printer's queue is known gone
    ASSERT_TRUE(cups.isRunning()) << cups.errorLog();
    writeCatalogue(entry("Gone", "LOCAL", true) + entry("GoneCopy", "COPY", true) +
                   entry("Folder", "STF", true) + "<key>Broken</key><string>not a record</string>");
    auto delegate = Delegate::create();
    EXPECT_EQ(delegate->printerList()->getPrinterNames(),
              (std::vector<std::string>{"Broken", "Folder", "GoneCopy"}));

    delegate->startMonitoringFiles();
    delegate->printerListDidChange(*delegate->printerList());  // as after a catalogue write
    auto server = delegate->ippServer();
    EXPECT_TRUE(server->hasDestination("Folder"));
    // A CUPS queue's destination is made off the main loop.
    ASSERT_TRUE(tavrin::platform::MainLoop::shared().runUntil(
        [&] { return !delegate->isBuildingDestinations(); }, 20000));
    EXPECT_TRUE(server->hasDestination("GoneCopy"));
    EXPECT_FALSE(server->hasDestination("Gone"));
    EXPECT_FALSE(server->hasDestination("Broken"));
}

// A daemon that starts while cupsd cannot be reached (at boot, during an upgrade) knows no queue to be
// gone: every CUPS printer of the catalogue stays.
TEST_F(DelegateTest, UnreachableCupsAtConstructionDropsNoPrinter) {
    writeCatalogue(entry("Gone", "LOCAL", true) + entry("Folder", "STF", true));
    auto delegate = Delegate::create();
    EXPECT_EQ(delegate->printerList()->getPrinterNames(), (std::vector<std::string>{"Folder", "Gone"}));
}

TEST_F(DelegateTest, NamesAreTrimmedOfBlanksAndTabs) {
    auto delegate = Delegate::create();
    auto config = PrinterConfig::createSaveToFileWithName(" Folder\t", std::nullopt);
    config->setSharing(true);
    delegate->addPrinterWithName(" Folder\t", config);
    EXPECT_TRUE(delegate->printerList()->isPrinterInList("Folder"));
    EXPECT_FALSE(delegate->printerList()->isPrinterInList(" Folder\t"));
    EXPECT_TRUE(delegate->ippServer()->hasDestination("Folder"));

    config->setSharing(false);  // switched off: the destination goes, the catalogue entry stays
    delegate->addPrinterWithName("Folder ", config);
    EXPECT_FALSE(delegate->ippServer()->hasDestination("Folder"));
    EXPECT_TRUE(delegate->printerList()->isPrinterInList("Folder"));

    config->setSharing(true);
    delegate->addPrinterWithName("Folder", config);
    delegate->removePrinterWithName("\tFolder");
    EXPECT_FALSE(delegate->ippServer()->hasDestination("Folder"));
    EXPECT_FALSE(delegate->printerList()->isPrinterInList("Folder"));
}

TEST_F(DelegateTest, VanishedQueueReportedByTheMonitorIsDroppedWhateverItsType) {
    writeCatalogue(entry("Copy", "COPY", true));
    auto delegate = Delegate::create();
    delegate->printerListDidChange(*delegate->printerList());
    ASSERT_TRUE(tavrin::platform::MainLoop::shared().runUntil(
        [&] { return delegate->ippServer()->hasDestination("Copy"); }, 20000));
    delegate->printerMonitorDidRemovePrinterWithName(*delegate->printerMonitor(), "Copy");
    EXPECT_FALSE(delegate->ippServer()->hasDestination("Copy"));
    EXPECT_FALSE(delegate->printerList()->isPrinterInList("Copy"));
}

TEST_F(DelegateTest, MissingFilesAreCreatedEmptyAndCatalogueWritesRebuildDestinations) {
    tavrin::test::TestCups cups;  // reachable, with no queues
    ASSERT_TRUE(cups.isRunning()) << cups.errorLog();
    auto delegate = Delegate::create();
    delegate->startMonitoringFiles();
    for (const char* path : {tavrin::TavrinPreferences::kSystemPath, PrinterList::kPath,
                             "~/Library/Preferences/com.lumabrook.tavrinUserPreferences.plist"}) {
        ASSERT_EQ(root_.readFile(path), std::string()) << path;
    }
    // A first catalogue written in place by hand (the application replaces the file whole).
    root_.writeFile(PrinterList::kPath,
                    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>" +
                        entry("Folder", "STF", true) + entry("Gone", "LOCAL", true) + "</dict></plist>\n");
    ASSERT_TRUE(tavrin::platform::MainLoop::shared().runUntil(
        [&] { return delegate->ippServer()->hasDestination("Folder"); }, 5000));
    // Destinations made meanwhile stay (a CUPS queue's is made off the main loop); only the catalogue in
    // memory loses the vanished queue.
    EXPECT_TRUE(tavrin::platform::MainLoop::shared().runUntil(
        [&] { return delegate->ippServer()->hasDestination("Gone"); }, 20000));
    EXPECT_FALSE(delegate->printerList()->isPrinterInList("Gone"));
}

// A CUPS queue's destination made for a record that changed meanwhile is dropped when it is ready:
// the one made for the record as it now stands is served.
TEST_F(DelegateTest, DestinationOfARecordThatChangedMeanwhileIsDropped) {
    using tavrin::platform::MainLoop;
    writeCatalogue(entry("Copy", "COPY", true));
    auto delegate = Delegate::create();
    delegate->printerListDidChange(*delegate->printerList());
    // Changed before the main loop hears of the first destination.
    const std::string changed =
        "<key>Copy</key><dict><key>NAME</key><string>Copy</string><key>TYPE</key>"
        "<string>COPY</string><key>QUEUENAME</key><string>Copy</string><key>NOTE</key>"
        "<string>changed</string><key>SHARING</key><true/></dict>";
    writeCatalogue(changed);
    delegate->printerList()->readPrinterList();
    ASSERT_TRUE(MainLoop::shared().runUntil([&] { return !delegate->isBuildingDestinations(); }, 20000));
    const auto destination = delegate->ippServer()->destinationNamed("Copy");
    ASSERT_NE(destination, nullptr);
    EXPECT_EQ(destination->printerConfig()->printerParameters(),
              delegate->printerList()->getPrinterConfigByName("Copy")->printerParameters());
}

// A catalogue read again changes only what changed: the destinations of printers whose records are as
// they were stay the same objects (never unrouted or withdrawn), a changed record gets a new one, a
// printer that went or is no longer shared loses its own, and a new one gets one.
TEST_F(DelegateTest, CatalogueReadAgainChangesOnlyWhatChanged) {
    using tavrin::platform::MainLoop;
    writeCatalogue(entry("Folder", "STF", true) + entry("Copy", "COPY", true) + entry("Moved", "STF", true) +
                   entry("Unshared", "STF", true) + entry("Gone", "OWA", true));
    auto delegate = Delegate::create();
    auto server = delegate->ippServer();
    delegate->printerListDidChange(*delegate->printerList());
    ASSERT_TRUE(MainLoop::shared().runUntil([&] { return server->hasDestination("Copy"); }, 20000));
    const auto folder = server->destinationNamed("Folder");
    const auto copy = server->destinationNamed("Copy");
    const auto moved = server->destinationNamed("Moved");

    writeCatalogue(entry("Folder", "STF", true) + entry("Copy", "COPY", true) +
                   "<key>Moved</key><dict><key>NAME</key><string>Moved</string><key>TYPE</key><string>STF"
                   "</string><key>FOLDER</key><string>/elsewhere</string><key>SHARING</key><true/></dict>" +
                   entry("Unshared", "STF", false) + entry("New", "STF", true));
    delegate->printerList()->readPrinterList();
    EXPECT_FALSE(delegate->isBuildingDestinations());  // nothing of CUPS's changed
    EXPECT_EQ(server->destinationNames(), (std::vector<std::string>{"Copy", "Folder", "Moved", "New"}));
    EXPECT_EQ(server->destinationNamed("Folder"), folder);
    EXPECT_EQ(server->destinationNamed("Copy"), copy);
    EXPECT_NE(server->destinationNamed("Moved"), moved);
    EXPECT_EQ(server->destinationNamed("Moved")->printerConfig()->folder(), "/elsewhere");
    EXPECT_TRUE(delegate->printerList()->isPrinterInList("Unshared"));
    EXPECT_FALSE(delegate->printerList()->isPrinterInList("Gone"));
}

TEST_F(DelegateTest, UserSettingsWriteAndOtherBundlesChangeNothing) {
    writeCatalogue(entry("Folder", "STF", true));
    auto delegate = Delegate::create();
    delegate->printerListDidChange(*delegate->printerList());
    delegate->fileWatcherDidReceiveEvent(
        *tavrin::platform::FileWatcher::create(), "write",
        root_.path("~/Library/Preferences/com.lumabrook.tavrinUserPreferences.plist"));
    delegate->fileWatcherDidReceiveEvent(*tavrin::platform::FileWatcher::create(), "attrib",
                                         "/Apps/Other.app");
    EXPECT_TRUE(delegate->ippServer()->hasDestination("Folder"));
}

TEST_F(DelegateTest, ProcessEndsWithStatusZero) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto delegate = Delegate::create();
    auto watcher = tavrin::platform::FileWatcher::create();
    // The settings file changed since the daemon read it (an event without a change is no reason).
    root_.writeFile(
        tavrin::TavrinPreferences::kSystemPath,
        "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>running</key><false/></dict></plist>");
    for (const std::string& path :
         std::vector<std::string>{"/Apps/tavrinProDaemon.app", "/Apps/tavrinPro.app",
                                  root_.path(tavrin::TavrinPreferences::kSystemPath)}) {
        EXPECT_EXIT(delegate->fileWatcherDidReceiveEvent(*watcher, "attrib", path),
                    ::testing::ExitedWithCode(0), "")
            << path;
    }
}

}  // namespace
