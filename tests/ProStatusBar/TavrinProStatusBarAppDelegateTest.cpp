// The application delegate in-process, on the offscreen platform, under a temporary root and home:
// real files written as the configuration application writes them, the real file watcher, the real
// menu. Each test's root has stores of its own.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QMessageBox>
#include <QTimer>
#include <filesystem>
#include <fstream>

#include "ProStatusBar/TavrinProStatusBarAppDelegate.h"
#include "ProStatusBar/TavrinStatusBar.h"
#include "common/Log.h"
#include "common/PlistValue.h"
#include "common/PrinterList.h"
#include "common/PropertyList.h"
#include "common/TavrinPreferences.h"
#include "common/UserPreferences.h"
#include "platform/files/SafeFile.h"
#include "tests/ProStatusBar/StatusTestApplication.h"
#include "tests/support/TempRoot.h"

namespace tavrin {
namespace {

using Dictionary = PlistValue::Dictionary;
using Items = std::vector<std::string>;

constexpr const char* kPreferences = TavrinPreferences::kSystemPath;
constexpr const char* kUserPreferences = UserPreferences::kPath;
constexpr const char* kPrinters = "/Library/Application Support/tavrinPro/printers.plist";

Dictionary printer(const std::string& name, bool shared) {
    Dictionary parameters{{"NAME", name}, {"TYPE", "STF"}, {"FOLDER", "/tmp"}};
    if (shared) {
        parameters["SHARING"] = "YES";
    }
    return parameters;
}

class TavrinProStatusBarAppDelegateTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::statusTestApplication();
        std::filesystem::create_directories(root_.path("/Library/Application Support/tavrinPro"));
    }
    // The log threads that launching starts end with the test: a later death test's forked child has
    // none of this process's threads and could not end them.
    void TearDown() override { log::shutDown(); }

    // Writes a property list as the stores do: a new file renamed over the old one.
    void write(const char* fixedPath, const Dictionary& dictionary) {
        std::filesystem::create_directories(std::filesystem::path(root_.path(fixedPath)).parent_path());
        ASSERT_TRUE(platform::SafeFile::replaceContents(root_.path(fixedPath),
                                                        PropertyList::toXml(PlistValue(dictionary))));
    }
    void writeSettings(bool running, bool statusBarEnabled) {
        write(kPreferences, {{"running", running}});
        write(kUserPreferences, {{"statusBarEnabled", statusBarEnabled}, {"newVersionEnabled", false}});
    }

    void launch() {
        delegate_ = TavrinProStatusBarAppDelegate::create();
        TavrinStatusBarDelegate::setApplicationDelegate(delegate_);
        delegate_->applicationDidFinishLaunching();
    }

    bool shown() const { return delegate_->statusBar().isStatusBarOnDisplay(); }

    // The menu's titles below the service line ("-" for a separator); empty while hidden.
    Items items() const {
        Items titles;
        if (const QMenu* menu = delegate_->statusBar().menu()) {
            for (const QAction* item : menu->actions().mid(1)) {
                titles.push_back(item->isSeparator() ? "-" : TavrinStatusBar::titleOf(item).toStdString());
            }
        }
        return titles;
    }

    // Waits until the menu holds exactly these items (and the item is shown).
    bool waitForItems(const Items& expected) {
        return test::spinUntil([&] { return shown() && items() == expected; });
    }

    test::TempRoot root_;
    std::shared_ptr<TavrinProStatusBarAppDelegate> delegate_;
};

const Items kNoPrinters{"-", "-", "Open Preferences..."};

TEST_F(TavrinProStatusBarAppDelegateTest, AllFilesMissingAreCreatedEmptyAndTheItemShowsWithoutPrinters) {
    launch();
    for (const char* file : {kPreferences, kUserPreferences, kPrinters}) {
        EXPECT_EQ(root_.readFile(file), std::optional<std::string>("")) << file;
    }
    EXPECT_TRUE(shown());
    EXPECT_EQ(items(), kNoPrinters);
    EXPECT_FALSE(delegate_->applicationShouldTerminateAfterLastWindowClosed());
}

TEST_F(TavrinProStatusBarAppDelegateTest, ServiceOffAtStartKeepsTheItemHiddenUntilTheSettingsSayOn) {
    writeSettings(/*running=*/false, /*statusBarEnabled=*/true);
    write(kPrinters, {{"Office", printer("Office", true)}});
    launch();
    EXPECT_FALSE(shown());
    EXPECT_TRUE(delegate_->applicationShouldTerminateAfterLastWindowClosed());

    write(kPreferences, {{"running", true}});
    ASSERT_TRUE(waitForItems({"-", "-", "Office", "-", "Open Preferences..."}))
        << "shown at once, with the printers of the catalogue";
    EXPECT_FALSE(delegate_->applicationShouldTerminateAfterLastWindowClosed());

    write(kPreferences, {{"running", false}});
    EXPECT_TRUE(test::spinUntil([&] { return !shown(); }));
}

TEST_F(TavrinProStatusBarAppDelegateTest, CatalogueWritesListSharedPrintersInReverseOrderTrimmed) {
    writeSettings(true, true);
    launch();
    ASSERT_EQ(items(), kNoPrinters);

    Dictionary catalogue{{"Beta", printer("Beta", true)},
                         {"Zeta", printer("Zeta", true)},
                         {"alpha", printer("alpha", true)},
                         {"  Padded\t", printer("Padded", true)},
                         {"Hidden", printer("Hidden", false)},
                         {"Broken", PlistValue("not a printer record")},
                         {"\u00A0No-break\u00A0", printer("No-break", true)}};
    write(kPrinters, catalogue);
    EXPECT_TRUE(
        waitForItems({"-", "-", "No-break", "alpha", "Zeta", "Beta", "Padded", "-", "Open Preferences..."}))
        << [&] {
               std::string text;
               for (const auto& item : items()) {
                   text += "[" + item + "]";
               }
               return text;
           }();

    // The next write rebuilds the menu from the file alone.
    write(kPrinters, {{"Beta", printer("Beta", false)}});
    EXPECT_TRUE(waitForItems(kNoPrinters));
}

// Whenever the item shows, its menu lists the shared printers: after the setting goes off and on, and
// after catalogue writes while it was off, which leave the item hidden.
TEST_F(TavrinProStatusBarAppDelegateTest, TheStatusBarSettingHidesAndShowsTheItemWithItsPrinterLines) {
    writeSettings(true, true);
    write(kPrinters, {{"Office", printer("Office", true)}});
    launch();
    ASSERT_EQ(items(), (Items{"-", "-", "Office", "-", "Open Preferences..."}));

    write(kUserPreferences, {{"statusBarEnabled", false}});
    ASSERT_TRUE(test::spinUntil([&] { return !shown(); }));
    write(kUserPreferences, {{"statusBarEnabled", true}});
    EXPECT_TRUE(waitForItems({"-", "-", "Office", "-", "Open Preferences..."}));

    write(kUserPreferences, {{"statusBarEnabled", false}});
    ASSERT_TRUE(test::spinUntil([&] { return !shown(); }));
    write(kPrinters, {{"Office", printer("Office", true)}, {"Hall", printer("Hall", true)}});
    ASSERT_TRUE(test::spinUntil(
        [] { return PrinterList::sharedInstanceForSystemDaemon()->isPrinterInList("Hall"); }));
    EXPECT_FALSE(shown());
    write(kUserPreferences, {{"statusBarEnabled", true}});
    EXPECT_TRUE(waitForItems({"-", "-", "Office", "Hall", "-", "Open Preferences..."}));
}

// The files are followed by name: one deleted and written anew is still heard, and an event that
// changes nothing (a touch, the same bytes written again) rebuilds nothing.
TEST_F(TavrinProStatusBarAppDelegateTest, FilesAreFollowedByNameAndOnlyChangesCount) {
    writeSettings(true, true);
    write(kPrinters, {{"Office", printer("Office", true)}});
    launch();
    ASSERT_TRUE(waitForItems({"-", "-", "Office", "-", "Open Preferences..."}));
    struct Counter : TavrinPreferencesObserver, PrinterListObserver {
        int reads = 0;
        void preferencesDidChange(TavrinPreferences&) override { ++reads; }
        void printerListDidChange(PrinterList&) override { ++reads; }
    };
    auto counter = std::make_shared<Counter>();
    TavrinPreferences::sharedInstanceForSystemDaemon()->addObserver(counter);
    PrinterList::sharedInstanceForSystemDaemon()->addObserver(counter);
    for (const char* file : {kPreferences, kPrinters}) {
        utimensat(AT_FDCWD, root_.path(file).c_str(), nullptr, 0);
        root_.writeFile(file, *root_.readFile(file));  // in place, the same bytes
    }
    write(kPrinters, {{"Office", printer("Office", true)}});
    write(kUserPreferences, {{"statusBarEnabled", false}});  // heard after the others
    ASSERT_TRUE(test::spinUntil([&] { return !shown(); }));
    EXPECT_EQ(counter->reads, 0);

    std::filesystem::remove(root_.path(kPreferences));
    ASSERT_TRUE(test::spinUntil([&] { return counter->reads == 1; })) << "a deleted file reads as missing";
    write(kPreferences, {{"running", false}});
    EXPECT_TRUE(test::spinUntil([&] { return !delegate_->isRunning(); }));
}

TEST_F(TavrinProStatusBarAppDelegateTest, AnEventOnAnotherBundleIsLoggedAsNotRecognised) {
    writeSettings(true, true);
    launch();
    ::testing::internal::CaptureStderr();
    auto watcher = platform::FileWatcher::create();
    delegate_->fileWatcherDidReceiveEvent(*watcher, "attrib", "/Applications/Other.app");
    log::shutDown();  // the log writes asynchronously: this writes out every queued line
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(
        log.find("Received notification about path: /Applications/Other.app with notification of: attrib"),
        std::string::npos)
        << log;
    EXPECT_NE(log.find("File notification was not recognized: Other"), std::string::npos) << log;
}

// The bundle "Open Preferences..." starts, for executable paths as the program may be started with.
TEST(TavrinProStatusBarAppDelegate, OpenPreferencesLaunchesTheInnermostBundleOtherThanItsOwn) {
    const std::string status =
        "tavrinPro.app/Contents/Library/LoginItems/TavrinProStatus.app/Contents/TavrinProStatus";
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases{
        {"/opt/x/" + status, "/opt/x/tavrinPro.app"},
        {status, "tavrinPro.app"},  // relative: the walk ends when no component is left
        {"/home/u/TavrinProStatus.app/Contents/TavrinProStatus", std::nullopt},
        {"TavrinProStatus.app/Contents/TavrinProStatus", std::nullopt},
        {"./TavrinProStatus", std::nullopt},
        {"/", std::nullopt},
        {"", std::nullopt},
        {"/A.app/B.app/TavrinProStatus.app/Contents/TavrinProStatus", "/A.app/B.app"},
    };
    for (const auto& [executable, expected] : cases) {
        EXPECT_EQ(TavrinProStatusBarAppDelegate::applicationToLaunch(executable), expected) << executable;
    }
}

// Reset removes both settings files, answers the alert (here, the test does) and ends with status 0.
TEST_F(TavrinProStatusBarAppDelegateTest, ResetRemovesTheSettingsFilesAndEndsWithStatusZero) {
    // The default death-test style forks: the child keeps this test's root, home and application.
    writeSettings(true, true);
    write(kPrinters, {});
    const std::string marker = root_.path("~/alert.txt");
    EXPECT_EXIT(
        {
            launch();
            QTimer answer;
            QObject::connect(&answer, &QTimer::timeout, [&] {
                if (auto* alert = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                    std::ofstream(marker)
                        << alert->windowTitle().toStdString() << "|" << alert->text().toStdString() << "|"
                        << alert->informativeText().toStdString();
                    alert->button(QMessageBox::Ok)->click();
                }
            });
            answer.start(50);
            delegate_->resetButtonPush();
        },
        ::testing::ExitedWithCode(0), "");
    EXPECT_FALSE(root_.exists(kPreferences));
    EXPECT_FALSE(root_.exists(kUserPreferences));
    EXPECT_TRUE(root_.exists(kPrinters));
    EXPECT_EQ(root_.readFile("~/alert.txt"),
              "Reset completed|Reset completed|Settings where removed. PrefPane will now exit. Open Orvel "
              "PrefPane to test as if the application was started for the 1st time.");
}

}  // namespace
}  // namespace tavrin
