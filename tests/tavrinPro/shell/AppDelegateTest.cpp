// The configuration application's delegate in-process under a temporary root and home, with a real
// cupsd, QT_QPA_PLATFORM=offscreen and a stand-in status-bar bundle that is really started and stopped.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <filesystem>
#include <fstream>
#include <map>

#include "common/PrinterConfig.h"
#include "common/PrinterList.h"
#include "common/PropertyList.h"
#include "common/TavrinPreferences.h"
#include "common/UserPreferences.h"
#include "platform/apps/Applications.h"
#include "platform/loginitems/LoginItems.h"
#include "platform/loop/MainLoop.h"
#include "tavrinPro/TavrinConfigurationController.h"
#include "tavrinPro/TavrinProAppDelegate.h"
#include "tests/support/PrivateBus.h"
#include "tests/support/QtTestApplication.h"
#include "tests/support/TempRoot.h"
#include "tests/support/TestCups.h"
#include "tests/support/TestHttpServer.h"
#include "tests/support/TestLogind.h"
#include "tests/support/Wait.h"
#include "tests/tavrinPro/shell/ShellFixture.h"

namespace tavrin {
namespace {

namespace fs = std::filesystem;
using platform::Applications;
using platform::LoginItems;
using test::readLines;

QApplication& application() {
    return test::qtTestApplication("AppDelegateTest");
}

using test::spinUntil;

// Runs the main loop until the work posted to it before this call has run (posted work runs in order):
// what the launch scheduled is over, so that a check of what did NOT happen waits for no clock.
bool postedWorkRan() {
    auto ran = std::make_shared<bool>(false);
    platform::MainLoop::shared().post([ran] { *ran = true; });
    return spinUntil([ran] { return *ran; });
}

// Counts the announcements of one store and what existed on disk at each.
struct Recorder : TavrinPreferencesObserver, UserPreferencesObserver, PrinterListObserver {
    std::vector<std::string> events;
    void preferencesDidChange(TavrinPreferences&) override { events.push_back("preferences"); }
    void userPreferencesDidChange(UserPreferences&) override { events.push_back("user"); }
    void printerListDidChange(PrinterList&) override { events.push_back("printers"); }
    size_t count(const std::string& what) const { return std::count(events.begin(), events.end(), what); }
};

// The applications GIO knows: the system's and a mail program, in a private XDG tree set once per
// process before GIO reads anything (it keeps what it read first, so every test of the process sees
// the same tree). The mail program writes the URL it gets to the file $TEST_MAIL_FILE names.
const std::string& testApplications() {
    static const std::string folder = [] {
        char pattern[] = "/tmp/tavrin-shell-apps-XXXXXX";
        if (mkdtemp(pattern) == nullptr) {
            ADD_FAILURE() << "mkdtemp failed";
            return std::string();
        }
        std::string tree = pattern;
        fs::create_directories(tree + "/data/applications");
        fs::create_directories(tree + "/config");
        std::ofstream(tree + "/mailer.sh") << "#!/bin/sh\nprintf '%s' \"$1\" > \"$TEST_MAIL_FILE\"\n";
        fs::permissions(tree + "/mailer.sh", fs::perms(0755));
        std::ofstream(tree + "/data/applications/test-mailer.desktop")
            << "[Desktop Entry]\nType=Application\nName=Mailer\nExec=" << tree
            << "/mailer.sh %u\nMimeType=x-scheme-handler/mailto;\n";
        std::ofstream(tree + "/config/mimeapps.list")
            << "[Default Applications]\nx-scheme-handler/mailto=test-mailer.desktop\n";
        setenv("XDG_DATA_DIRS", (tree + "/data:/usr/local/share:/usr/share").c_str(), 1);
        setenv("XDG_CONFIG_DIRS", (tree + "/config:/etc/xdg").c_str(), 1);
        return tree;
    }();
    static const int removedAtExit = std::atexit([] {
        std::error_code error;
        fs::remove_all(folder, error);
    });
    (void)removedAtExit;
    return folder;
}

class AppDelegateTest : public ::testing::Test {
protected:
    void SetUp() override {
        testApplications();
        application();
        ASSERT_EQ(geteuid(), 0u) << "a private cupsd needs root";
        ASSERT_TRUE(cups_.isRunning()) << cups_.errorLog();
        setenv("CUPS_SERVERROOT", (cups_.folder() + "/conf").c_str(), 1);
        setenv("DBUS_SYSTEM_BUS_ADDRESS", ("unix:path=" + temp_.base() + "/no-bus").c_str(), 1);
        setenv("TAVRIN_UPDATE_VERSION_URL", server_.url("/version.txt").c_str(), 1);
        setenv("TAVRIN_UPDATE_DOWNLOAD_URL", server_.url("/download").c_str(), 1);
        unsetenv("XDG_CONFIG_HOME");
        app_ = test::makeStandInAppBundle(temp_.base());
        status_ = app_ + "/Contents/Library/LoginItems/TavrinProStatus.app";
        log_ = temp_.base() + "/standin.log";
        setenv("STANDIN_LOG", log_.c_str(), 1);
    }
    void TearDown() override {
        for (pid_t pid :
             Applications::runningWithBundleIdentifier("com.lumabrook.TavrinProStatus", "TAVRIN_ROOT")) {
            kill(pid, SIGKILL);
        }
    }

    // What main does, then the delegate's construction.
    std::shared_ptr<TavrinProAppDelegate> makeDelegate() {
        TavrinPreferences::sharedInstanceForSystemDaemon();
        PrinterList::sharedInstanceForSystemDaemon();
        auto delegate = TavrinProAppDelegate::create(app_);
        // The window comes after the stores, as in main, and is handed the delegate's.
        window_ = std::make_unique<TavrinConfigurationController>(delegate->tavrinPreferences(),
                                                                  delegate->userPreferences());
        window_->setDelegate(delegate.get());
        delegate->setConfigurationController(window_.get());
        return delegate;
    }
    void writePreferences(bool running) {
        temp_.writeFile(
            TavrinPreferences::kSystemPath,
            std::string("<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>running</key>") +
                (running ? "<true/>" : "<false/>") + "</dict></plist>");
    }
    std::optional<PlistValue::Dictionary> catalogue() const {
        return PropertyList::readDictionary(temp_.path(PrinterList::kPath));
    }
    std::optional<bool> runningInFile() const {
        auto file = PropertyList::readDictionary(temp_.path(TavrinPreferences::kSystemPath));
        if (!file || !file->count("running") || !file->at("running").asBool()) {
            return std::nullopt;
        }
        return *file->at("running").asBool();
    }
    size_t lines(const std::string& prefix) const {
        size_t count = 0;
        for (const auto& line : readLines(log_)) {
            count += line.starts_with(prefix) ? 1 : 0;
        }
        return count;
    }
    size_t autostartEntries() const {
        size_t count = 0;
        for (const auto& item : LoginItems::resolvedItems()) {
            count += item.path == status_ ? 1 : 0;
        }
        return count;
    }
    // Whether the application's log file holds `text` (the file sink writes in batches).
    bool logged(const std::string& text) const {
        std::ifstream in(temp_.path("~/Library/Logs/tavrinPro/tavrinPro.log"));
        const std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        return content.find(text) != std::string::npos;
    }
    bool statusRunning() const {
        return !Applications::runningWithBundleIdentifier("com.lumabrook.TavrinProStatus", "TAVRIN_ROOT")
                    .empty();
    }

    // The application exists before any widget of the fixture.
    struct ApplicationFirst {
        ApplicationFirst() { application(); }
    } applicationFirst_;
    test::TempRoot temp_;
    test::TestCups cups_;
    test::TestHttpServer server_;
    std::unique_ptr<TavrinConfigurationController> window_;
    std::string app_, status_, log_;
    // The context of the test's timers (alert answers, guards): they die with the test, so that none
    // fires in a later test of the process, where what it captured is gone.
    QObject timers_;
};

TEST_F(AppDelegateTest, FirstLaunchWritesCatalogueFirstAndSharesEveryQueue) {
    ASSERT_TRUE(cups_.addQueue("Laser"));
    ASSERT_TRUE(cups_.addQueue("Inkjet"));
    server_.set("/version.txt", 200, "55000");
    auto delegate = makeDelegate();
    // Construction wrote the empty catalogue (making the folder) and nothing else.
    EXPECT_EQ(catalogue(), PlistValue::Dictionary{});
    EXPECT_FALSE(temp_.exists(TavrinPreferences::kSystemPath));
    EXPECT_FALSE(temp_.exists(UserPreferences::kPath));

    auto recorder = std::make_shared<Recorder>();
    TavrinPreferences::sharedInstanceForSystemDaemon()->addObserver(recorder);
    UserPreferences::sharedInstance()->addObserver(recorder);
    PrinterList::sharedInstanceForSystemDaemon()->addObserver(recorder);
    delegate->applicationDidFinishLaunching();
    // Settings then user settings, then the service start writes the settings again; the queues are
    // added after the launch sequence has returned.
    EXPECT_EQ(recorder->events, (std::vector<std::string>{"preferences", "user", "preferences"}));
    EXPECT_TRUE(spinUntil([&] { return server_.requests() == 1; }));  // the update check ran (default YES)
    EXPECT_EQ(runningInFile(), true);

    ASSERT_TRUE(spinUntil([&] { return catalogue() && catalogue()->size() == 2; }));
    ASSERT_TRUE(postedWorkRan());                // the launch's report of the queues is over
    EXPECT_EQ(recorder->count("printers"), 2u);  // one write per queue
    for (const char* name : {"Laser", "Inkjet"}) {
        auto record = delegate->getPrinterConfigByName(name);
        ASSERT_TRUE(record) << name;
        EXPECT_TRUE(record->isLocalPrinterType());
        EXPECT_TRUE(record->isSharingEnabled());
        EXPECT_EQ(record->queueName(), name);
    }

    // A queue deleted with lpadmin goes, whatever the entry's type; a new queue comes.
    auto folder = PrinterConfig::createSaveToFileWithName(std::string("Inkjet"), std::string("/tmp"));
    delegate->addPrinterWithName("Inkjet", folder->archivedData(), true);
    ASSERT_TRUE(cups_.removeQueue("Inkjet"));
    ASSERT_TRUE(cups_.removeQueue("Laser"));
    ASSERT_TRUE(cups_.addQueue("Later"));
    ASSERT_TRUE(spinUntil([&] {
        auto file = catalogue();
        return file && file->size() == 1 && file->count("Later");
    }));
}

TEST_F(AppDelegateTest, LaunchDropsVanishedLocalPrintersInMemoryOnly) {
    ASSERT_TRUE(cups_.addQueue("Kept"));
    auto gone = PrinterConfig::createLocalPrinterWithName(std::string("Gone"), std::string("Gone"));
    auto folder = PrinterConfig::createSaveToFileWithName(std::string("Folder"), std::string("/tmp"));
    auto list = PrinterList::createWithPath(temp_.path(PrinterList::kPath));
    list->addPrinterToList("Gone", *gone);
    list->addPrinterToList("Folder", *folder);
    list->writePrinterList();
    writePreferences(false);
    auto delegate = makeDelegate();
    EXPECT_EQ(delegate->printerNames(), (std::vector<std::string>{"Folder"}));
    EXPECT_EQ(catalogue()->size(), 2u);  // the file keeps it until the next write
}

// Started while cupsd cannot be reached, the application keeps every printer of the catalogue: in
// memory, in the window, and in the file that the next change writes (a private queue stays private).
TEST_F(AppDelegateTest, CupsOutageAtLaunchLosesNoPrinter) {
    ASSERT_TRUE(cups_.addQueue("Private"));
    auto kept = PrinterConfig::createLocalPrinterWithName(std::string("Private"), std::string("Private"));
    kept->setSharing(false);
    auto other = PrinterConfig::createLocalPrinterWithName(std::string("Office"), std::string("Office"));
    auto folder = PrinterConfig::createSaveToFileWithName(std::string("Folder"), std::string("/tmp"));
    auto list = PrinterList::createWithPath(temp_.path(PrinterList::kPath));
    list->addPrinterToList("Private", *kept);
    list->addPrinterToList("Office", *other);
    list->addPrinterToList("Folder", *folder);
    list->writePrinterList();
    const auto before = catalogue();
    writePreferences(false);
    cups_.pause();

    auto delegate = makeDelegate();
    delegate->applicationDidFinishLaunching();
    ASSERT_TRUE(postedWorkRan());  // the launch's report of the queues (none reached) is over
    const std::vector<std::string> all{"Folder", "Office", "Private"};
    EXPECT_EQ(delegate->printerNames(), all);
    EXPECT_EQ(window_->numberOfRowsInTableView(), 3);
    EXPECT_EQ(catalogue(), before);

    // A click on the folder printer's check box writes the catalogue: every record is in it as it was.
    window_->setObjectValueForTableColumn(0, QStringLiteral("enableSharing"), 0);
    auto after = catalogue();
    ASSERT_TRUE(after);
    ASSERT_EQ(after->size(), 3u);
    EXPECT_EQ(after->at("Private"), before->at("Private"));
    EXPECT_EQ(after->at("Office"), before->at("Office"));
    EXPECT_EQ(delegate->printerNames(), all);
}

// A queue without a PPD (cupsd saves nothing of it at once) comes into the catalogue file, and goes from
// it, within two seconds.
TEST_F(AppDelegateTest, RawQueueComesAndGoesWithinTwoSeconds) {
    writePreferences(false);
    auto delegate = makeDelegate();
    delegate->applicationDidFinishLaunching();
    ASSERT_TRUE(spinUntil([&] { return delegate->printerMonitor()->followsSchedulerEvents(); }));
    spinUntil([] { return false; }, 100);
    auto listed = [&] {
        auto file = catalogue();
        return file && file->count("Raw") == 1;
    };
    ASSERT_EQ(cups_.runTool({"lpadmin", "-p", "Raw", "-v", "file:///dev/null", "-E"}), 0);
    EXPECT_TRUE(spinUntil(listed, 2000));
    ASSERT_TRUE(cups_.removeQueue("Raw"));
    EXPECT_TRUE(spinUntil([&] { return !listed(); }, 2000));
}

TEST_F(AppDelegateTest, ServiceSwitchRegistersStartsAndStopsTheStatusApplication) {
    writePreferences(false);
    auto delegate = makeDelegate();
    delegate->applicationDidFinishLaunching();
    ASSERT_TRUE(postedWorkRan());
    EXPECT_EQ(autostartEntries(), 0u);
    EXPECT_EQ(lines("started"), 0u);
    EXPECT_FALSE(delegate->isServiceRunning());

    delegate->startService();
    EXPECT_EQ(runningInFile(), true);
    EXPECT_EQ(autostartEntries(), 1u);
    ASSERT_TRUE(spinUntil([&] { return lines("started") == 1 && statusRunning(); }));

    // A login item that runs: nothing more is started or added (a second start would also show as a
    // third "ended" line at the end).
    delegate->startService();
    ASSERT_TRUE(postedWorkRan());
    EXPECT_EQ(lines("started"), 1u);
    EXPECT_EQ(autostartEntries(), 1u);

    // A login item that does not run: started again, no second item.
    for (pid_t pid :
         Applications::runningWithBundleIdentifier("com.lumabrook.TavrinProStatus", "TAVRIN_ROOT")) {
        kill(pid, SIGTERM);
    }
    ASSERT_TRUE(spinUntil([&] { return !statusRunning(); }));
    delegate->startService();
    ASSERT_TRUE(spinUntil([&] { return lines("started") == 2; }));
    EXPECT_EQ(autostartEntries(), 1u);

    delegate->stopService();
    EXPECT_EQ(runningInFile(), false);
    EXPECT_EQ(autostartEntries(), 0u);
    ASSERT_TRUE(spinUntil([&] { return !statusRunning(); }));
    EXPECT_EQ(lines("ended"), 2u);
}

TEST_F(AppDelegateTest, SettersAndPrinterOperationsWriteTheirFiles) {
    writePreferences(false);
    auto delegate = makeDelegate();
    delegate->applicationDidFinishLaunching();
    delegate->setStaticTCPPortEnabled(true);
    delegate->setComputerNameHidden(true);
    auto product = PropertyList::readDictionary(temp_.path(TavrinPreferences::kSystemPath));
    ASSERT_TRUE(product);
    EXPECT_EQ(*product->at("UseStaticPort").asBool(), true);
    EXPECT_EQ(*product->at("hideComputerNameEnabled").asBool(), true);
    delegate->setStatusBarEnabled(false);
    delegate->setVersionCheckEnabled(false);
    auto user = PropertyList::readDictionary(temp_.path(UserPreferences::kPath));
    ASSERT_TRUE(user);
    EXPECT_EQ(*user->at("statusBarEnabled").asBool(), false);
    EXPECT_EQ(*user->at("newVersionEnabled").asBool(), false);

    // Names are trimmed of blanks and tabs (the record keeps its own NAME); write NO stays in memory.
    auto record = PrinterConfig::createSaveToFileWithName(std::string(" \tMy PDFs \t"), std::string("/tmp"));
    delegate->addPrinterWithName(" \tMy PDFs \t", record->archivedData(), false);
    EXPECT_TRUE(delegate->isPrinterInList("My PDFs"));
    EXPECT_FALSE(catalogue()->count("My PDFs"));
    delegate->addPrinterWithName("Line\n", record->archivedData(), true);
    EXPECT_TRUE(catalogue()->count("My PDFs"));
    EXPECT_TRUE(catalogue()->count("Line\n"));
    EXPECT_EQ(*catalogue()->at("My PDFs").asDictionary()->at("NAME").asString(), " \tMy PDFs \t");

    // Removing an absent name still writes when asked.
    delegate->removePrinterWithName("My PDFs", false);
    EXPECT_TRUE(catalogue()->count("My PDFs"));
    delegate->removePrinterWithName("Absent", true);
    EXPECT_FALSE(catalogue()->count("My PDFs"));
    EXPECT_EQ(delegate->getPrinterConfigByName("Absent"), nullptr);
    // Bytes that are no record add nothing.
    delegate->addPrinterWithName("Junk", std::string("not an archive"), true);
    EXPECT_FALSE(delegate->isPrinterInList("Junk"));
}

TEST_F(AppDelegateTest, SleepAndWakeAreLogged) {
    // A private message bus stands in for the system bus that systemd-logind speaks on.
    test::PrivateBus bus;
    ASSERT_TRUE(bus.start(temp_.base()));
    const std::string& address = bus.address();
    setenv("DBUS_SYSTEM_BUS_ADDRESS", address.c_str(), 1);
    writePreferences(false);
    auto delegate = makeDelegate();
    delegate->applicationDidFinishLaunching();
    test::TestLogind logind(address);
    ASSERT_TRUE(logind.ownsName());
    logind.prepareForSleep(true);
    logind.prepareForSleep(false);
    EXPECT_TRUE(spinUntil(
        [&] { return logged("receiveSleepNote: willSleep") && logged("receiveWakeNote: didWake"); }));
    EXPECT_FALSE(delegate->isServiceRunning());  // logged only: nothing else happens
}

// Saves what the user sees of `widget` in the build folder's screenshots/.
void saveScreenshot(QWidget* widget, const QString& name) {
    const QString folder = QStringLiteral(TAVRIN_BINARY_DIR "/screenshots");
    fs::create_directories(folder.toStdString());
    widget->grab().save(folder + "/shell-" + name + ".png");
}

// Answers the next application-modal alert with the button titled `button`; records its texts. Looks
// again until one shows, as long as `context` lives.
void answerAlert(QObject* context, const QString& button, QStringList* texts,
                 const QString& screenshot = {}) {
    QTimer::singleShot(50, context, [context, button, texts, screenshot] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box == nullptr) {
            answerAlert(context, button, texts, screenshot);
            return;
        }
        if (!screenshot.isEmpty()) {
            saveScreenshot(box, screenshot);
        }
        texts->append(box->text());
        texts->append(box->informativeText());
        for (QAbstractButton* candidate : box->buttons()) {
            texts->append(candidate->text());
        }
        for (QAbstractButton* candidate : box->buttons()) {
            if (candidate->text() == button) {
                candidate->click();
            }
        }
    });
}

QMessageBox* sheetOn(QWidget& window) {
    for (auto* box : window.findChildren<QMessageBox*>()) {
        if (box->isVisible()) {
            return box;
        }
    }
    return nullptr;
}

TEST_F(AppDelegateTest, UpdateCheckOnRequestOffersOrShowsTheSheet) {
    writePreferences(false);
    server_.set("/version.txt", 200, "56000\n");
    fs::create_directories(temp_.path("~/Library/Preferences"));  // the setter's write must succeed
    auto delegate = makeDelegate();
    delegate->setVersionCheckEnabled(false);
    delegate->applicationDidFinishLaunching();
    window_->show();
    EXPECT_EQ(server_.requests(), 0);

    // First encounter records the local version and offers nothing: the sheet says so.
    delegate->checkForNewVersion();
    ASSERT_TRUE(spinUntil([&] { return sheetOn(*window_) != nullptr; }));
    EXPECT_EQ(TavrinPreferences::sharedInstanceForSystemDaemon()->latestVersion(), 55000);
    QMessageBox* sheet = sheetOn(*window_);
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(sheet->text(), "New version verification");
    EXPECT_EQ(sheet->informativeText(), "There is no new version available.");
    EXPECT_EQ(sheet->windowModality(), Qt::WindowModal);
    saveScreenshot(sheet, "no-new-version");
    ASSERT_EQ(sheet->buttons().size(), 1);
    EXPECT_EQ(sheet->buttons()[0]->text(), "Ok");
    sheet->buttons()[0]->click();
    spinUntil([&] { return sheetOn(*window_) == nullptr; });

    // Then the offer, answered "Later": recorded, and no sheet.
    QStringList texts;
    answerAlert(&timers_, "Later", &texts, "update-offer");
    delegate->checkForNewVersion();
    ASSERT_TRUE(spinUntil([&] { return texts.size() == 5; }));
    EXPECT_EQ(texts, (QStringList{"New Version Available!",
                                  "A new version of tavrin is available!\n\nWould you like to download it?",
                                  "Yes", "No thank you", "Later"}));
    EXPECT_EQ(TavrinPreferences::sharedInstanceForSystemDaemon()->latestVersion(), 56000);
    ASSERT_TRUE(postedWorkRan());
    EXPECT_EQ(sheetOn(*window_), nullptr);

    // A fetch that fails is not "no new version": the sheet says the check could not be made, and why.
    server_.set("/version.txt", 404, "");
    delegate->checkForNewVersion();
    ASSERT_TRUE(spinUntil([&] { return sheetOn(*window_) != nullptr; }));
    sheet = sheetOn(*window_);
    EXPECT_EQ(sheet->text(), "New version verification");
    EXPECT_TRUE(sheet->informativeText().startsWith("The check for a new version could not be made: "))
        << sheet->informativeText().toStdString();
    EXPECT_GT(sheet->informativeText().size(), 50);  // with the reason
    saveScreenshot(sheet, "check-failed");
    sheet->buttons()[0]->click();
    spinUntil([&] { return sheetOn(*window_) == nullptr; });

    // The fetch does not hold the window: with a server that never answers, the main loop goes on.
    server_.hang("/version.txt");
    platform::HttpFetch::Limits shortLimits;
    shortLimits.totalTimeout = std::chrono::milliseconds(2500);
    delegate->setUpdateFetchLimits(shortLimits);
    QElapsedTimer clock;
    clock.start();
    delegate->checkForNewVersion();
    bool ticked = false;
    QTimer::singleShot(100, &timers_, [&] { ticked = true; });
    EXPECT_TRUE(spinUntil([&] { return ticked; }, 2000));
    EXPECT_LT(clock.elapsed(), 2000);
    // The fetch gives up after its time limit, and says so.
    ASSERT_TRUE(spinUntil([&] { return sheetOn(*window_) != nullptr; }, 30000));
    EXPECT_TRUE(
        sheetOn(*window_)->informativeText().startsWith("The check for a new version could not be made"));
}

// The check at launch says nothing when it cannot fetch.
TEST_F(AppDelegateTest, UpdateCheckAtLaunchIsSilentOnFailure) {
    writePreferences(false);
    server_.set("/version.txt", 500, "");
    auto delegate = makeDelegate();
    window_->show();
    delegate->applicationDidFinishLaunching();
    ASSERT_TRUE(spinUntil([&] { return server_.requests() == 1; }));
    ASSERT_TRUE(spinUntil([&] { return logged("We got nothing back, let's skip"); }));
    ASSERT_TRUE(postedWorkRan());
    EXPECT_EQ(sheetOn(*window_), nullptr);
}

// The mail program of the test tree (testApplications) writes the URL it gets to a file of the test.
class FeedbackTest : public AppDelegateTest {
protected:
    void SetUp() override {
        AppDelegateTest::SetUp();
        received_ = temp_.base() + "/mail.txt";
        setenv("TEST_MAIL_FILE", received_.c_str(), 1);
        fs::permissions(testApplications() + "/mailer.sh", fs::perms(0755));
        unsetenv("DBUS_SESSION_BUS_ADDRESS");
    }
    std::string received_;
};

std::string percentDecoded(const std::string& text) {
    std::string decoded;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size()) {
            decoded += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            decoded += text[i];
        }
    }
    return decoded;
}

TEST_F(FeedbackTest, ReportReachesTheMailProgramWhole) {
    temp_.writeFile("/System/Library/CoreServices/SystemVersion.plist",
                    "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>ProductVersion</key>"
                    "<string>Test OS 1</string></dict></plist>");
    writePreferences(true);
    auto delegate = makeDelegate();
    const std::string report = "Restart Browser: 1\nA&B=C?D#E%20F +G\n";
    const std::string body = delegate->feedbackBody(report);
    // Outside a bundle the application version is missing.
    EXPECT_EQ(body, "OSX: Test OS 1\ntavrin Service: Running\ntavrin PRO: (null)\n" + report);

    delegate->sendFeedbackByMail(report);
    ASSERT_TRUE(spinUntil([&] { return fs::exists(received_) && fs::file_size(received_) > 0; }));
    std::ifstream in(received_);
    const std::string url((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::string prefix = "mailto:support@lumabrook.com?subject=Feedback&body=";
    ASSERT_TRUE(url.starts_with(prefix)) << url;
    const std::string encodedBody = url.substr(prefix.size());
    EXPECT_EQ(encodedBody.find_first_of("&#=?\n"), std::string::npos) << url;
    std::string expected = body;
    for (size_t at = 0; (at = expected.find('\n', at)) != std::string::npos; at += 2) {
        expected.replace(at, 1, "\r\n");
    }
    EXPECT_EQ(percentDecoded(encodedBody), expected);
    EXPECT_EQ(sheetOn(*window_), nullptr);
}

TEST_F(FeedbackTest, WithoutAMailProgramTheErrorSheetShows) {
    fs::permissions(testApplications() + "/mailer.sh", fs::perms(0644));  // cannot be run
    writePreferences(false);
    auto delegate = makeDelegate();
    window_->show();
    delegate->sendFeedbackByMail("text");
    QMessageBox* sheet = sheetOn(*window_);
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(sheet->text(), "Tavrin encountered an error.");
    EXPECT_EQ(sheet->informativeText(), "It could not open an appropriate email composition window.");
    EXPECT_EQ(sheet->icon(), QMessageBox::Critical);
    saveScreenshot(sheet, "mail-error");
    EXPECT_EQ(sheet->buttons()[0]->text(), "Ok");
    EXPECT_EQ(TavrinProAppDelegate::feedbackUrl("a\r\nb\n"),
              "mailto:support@lumabrook.com?subject=Feedback&body=a%0D%0Ab%0D%0A");
}

// The ways the application ends, seen through an exit handler that throws instead of ending.
struct Exited {
    int status;
};

class EndingTest : public AppDelegateTest {
protected:
    void SetUp() override {
        AppDelegateTest::SetUp();
        TavrinProAppDelegate::setExitHandler([](int status) { throw Exited{status}; });
    }
    void TearDown() override {
        TavrinProAppDelegate::setExitHandler(nullptr);
        AppDelegateTest::TearDown();
    }
    // The modification times of every file below the root and home.
    std::map<std::string, fs::file_time_type> snapshot() const {
        std::map<std::string, fs::file_time_type> times;
        for (const auto& entry : fs::recursive_directory_iterator(temp_.base())) {
            const std::string path = entry.path().string();
            if (entry.is_regular_file() && path.find("standin.log") == std::string::npos &&
                path.find("/Library/Logs/") == std::string::npos) {
                times[path] = entry.last_write_time();
            }
        }
        return times;
    }
    static int exitStatusOf(const std::function<void()>& action) {
        try {
            action();
        } catch (const Exited& exited) {
            return exited.status;
        }
        return -1;
    }
};

TEST_F(EndingTest, ResetRemovesTheSettingsAndExits) {
    writePreferences(false);
    temp_.writeFile("~/Library/Application Support/tavrin/state/file", "x");
    temp_.writeFile("~/Library/Application Support/other/file", "x");
    auto delegate = makeDelegate();
    delegate->applicationDidFinishLaunching();
    ASSERT_TRUE(temp_.exists(UserPreferences::kPath));
    QStringList texts;
    answerAlert(&timers_, "OK", &texts, "reset-completed");
    EXPECT_EQ(exitStatusOf([&] { delegate->resetButtonPush(); }), 0);
    EXPECT_EQ(texts,
              (QStringList{"Reset completed",
                           "Settings where removed. PrefPane will now exit. Open Orvel PrefPane to test as "
                           "if the application was started for the 1st time.",
                           "OK"}));
    EXPECT_FALSE(temp_.exists(TavrinPreferences::kSystemPath));
    EXPECT_FALSE(temp_.exists(UserPreferences::kPath));
    EXPECT_FALSE(temp_.exists("~/Library/Application Support/tavrin"));
    EXPECT_TRUE(temp_.exists("~/Library/Application Support/other/file"));
    EXPECT_TRUE(temp_.exists(PrinterList::kPath));
}

TEST_F(EndingTest, StopAndClosingQuitWithoutWriting) {
    writePreferences(true);
    auto delegate = makeDelegate();
    delegate->applicationDidFinishLaunching();
    ASSERT_TRUE(spinUntil([&] { return statusRunning(); }));
    ASSERT_TRUE(spinUntil([&] { return server_.requests() == 1; }));  // the check at launch: nothing to write
    ASSERT_TRUE(postedWorkRan());
    const auto before = snapshot();

    EXPECT_EQ(exitStatusOf([&] { delegate->menuActionStopTavrin(); }), 0);
    EXPECT_EQ(snapshot(), before);

    // Closing the window leaves the event loop; nothing is written and the status application runs on.
    QApplication::setQuitOnLastWindowClosed(delegate->applicationShouldTerminateAfterLastWindowClosed());
    window_->show();
    QTimer::singleShot(100, window_.get(), [&] { window_->close(); });
    // The guard dies with the test: fired outside exec(), QApplication::exit leaves every later modal
    // alert's loop returning at once.
    QTimer::singleShot(30000, &timers_, [] { QApplication::exit(1); });
    EXPECT_EQ(QApplication::exec(), 0);
    EXPECT_EQ(snapshot(), before);
    EXPECT_TRUE(statusRunning());
    EXPECT_EQ(runningInFile(), true);
}

}  // namespace
}  // namespace tavrin
