// The configuration application and settings files it cannot read or write: in-process, under a
// temporary root and home, with a real cupsd holding one queue (so the launch adds it to the catalogue
// and writes it) and the offscreen platform. Each test runs in a process of its own (CTest), as the
// stores are one instance per process. Mounts (a read-only folder, a small full tmpfs) need root.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QAbstractButton>
#include <QAbstractItemModel>
#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QTableView>
#include <QTimer>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>

#include "common/PrinterConfig.h"
#include "common/PrinterList.h"
#include "common/PropertyList.h"
#include "common/TavrinPreferences.h"
#include "common/UserPreferences.h"
#include "platform/apps/Applications.h"
#include "platform/process/ChildProcess.h"
#include "tavrinPro/TavrinConfigurationController.h"
#include "tavrinPro/TavrinProAppDelegate.h"
#include "tests/support/QtTestApplication.h"
#include "tests/support/TempRoot.h"
#include "tests/support/TestCups.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestMount.h"
#include "tests/support/Wait.h"
#include "tests/tavrinPro/shell/ShellFixture.h"

namespace tavrin {
namespace {

namespace fs = std::filesystem;

constexpr const char* kFolder = "/Library/Application Support/tavrinPro";

// Returns the one test QApplication. It is called both by the ApplicationFirst member and by
// SetUp, so the application exists before any other fixture member or widget is made.
QApplication& application() {
    return test::qtTestApplication("SettingsFilesTest");
}

using test::fileContents;

// Creates the parent folders, then writes the bytes in binary mode, truncating any file already
// there. This lets a test plant exact bytes, including a cut-off plist.
void put(const std::string& path, const std::string& bytes) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

// What stands at a path, as a text to compare before and after.
std::string whatIsAt(const std::string& path) {
    // symlink_status does not follow links, so a link is reported as a link, whether or not its
    // target exists. A missing path sets the error code instead of throwing, and its type falls to
    // "nothing". A regular file carries its contents, so any rewrite changes the text.
    std::error_code error;
    const auto status = fs::symlink_status(path, error);
    switch (status.type()) {
        case fs::file_type::symlink:
            return "link to " + fs::read_symlink(path).string();
        case fs::file_type::fifo:
            return "fifo";
        case fs::file_type::regular:
            return "file: " + fileContents(path);
        default:
            return "nothing";
    }
}

// One catalogue entry keyed by its name, with NAME, TYPE, QUEUENAME, FOLDER and SHARING keys.
// SHARING is what the table's Share box shows.
std::string printerEntry(const std::string& name, const std::string& type, bool shared) {
    return "<key>" + name + "</key><dict><key>NAME</key><string>" + name +
           "</string><key>TYPE</key><string>" + type + "</string><key>QUEUENAME</key><string>" + name +
           "</string><key>FOLDER</key><string>/tmp</string>" + "<key>SHARING</key><string>" +
           (shared ? "YES" : "NO") + "</string></dict>";
}

// Wraps entries in a plist whose top level is one dictionary, so each entry's key becomes a
// printer's key.
std::string catalogueXml(const std::string& entries) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>" + entries +
           "</dict>\n</plist>\n";
}

// A catalogue of `count` save-to-folder printers (about 200 bytes each).
std::string bigCatalogue(int count) {
    // Each entry is over 200 bytes, so the 90003 entries of the CatalogueOver16MiB case come to
    // well over 16 MiB.
    std::string entries;
    for (int i = 0; i < count; ++i) {
        entries += printerEntry("Printer " + std::to_string(i), "STF", true);
    }
    return catalogueXml(entries);
}

using test::preferencesXml;

// Renders the widget and saves it as TAVRIN_BINARY_DIR/screenshots/settings-<name>.png. The result
// of the save is not checked.
void saveScreenshot(QWidget* widget, const std::string& name) {
    const std::string folder = TAVRIN_BINARY_DIR "/screenshots";
    fs::create_directories(folder);
    widget->grab().save(QString::fromStdString(folder + "/settings-" + name + ".png"));
}

// Answers every application-modal alert with the button titled `button` while it lives, and keeps
// each alert's texts.
class AlertAnswerer {
public:
    // The timer fires every 30 ms from the event loop. It therefore also runs inside the nested
    // loop of a modal alert shown during launch(), which is why tests make the answerer before
    // calling launch().
    AlertAnswerer(QString button, std::string screenshot = {})
        : button_(std::move(button)), screenshot_(std::move(screenshot)) {
        QObject::connect(&timer_, &QTimer::timeout, [this] { answer(); });
        timer_.start(30);
    }
    // One entry per answered alert: the main text, then the informative text, then each button
    // title in order. Tests read alert[0], alert[1] and alert.mid(2) on that layout.
    std::vector<QStringList> alerts;

private:
    // Window-modal sheets are left alone; the fixture's sheet() and sheetsShown() see those. The
    // texts are recorded before the click. An alert with no button titled button_ stays up and is
    // recorded again on every tick. Only the first alert is captured as a screenshot.
    void answer() {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box == nullptr || box->windowModality() != Qt::ApplicationModal || !box->isVisible()) {
            return;
        }
        if (alerts.empty() && !screenshot_.empty()) {
            saveScreenshot(box, screenshot_);
        }
        QStringList texts{box->text(), box->informativeText()};
        for (QAbstractButton* candidate : box->buttons()) {
            texts.append(candidate->text());
        }
        alerts.push_back(texts);
        for (QAbstractButton* candidate : box->buttons()) {
            if (candidate->text() == button_) {
                candidate->click();
                return;
            }
        }
    }

    QString button_;
    std::string screenshot_;
    QTimer timer_;
};

class SettingsFilesTest : public ::testing::Test {
protected:
    // CUPS_SERVERROOT points the in-process application at the private cupsd and its one queue,
    // Laser. The bus address is a path where nothing listens. The update URL is a file that does
    // not exist. The user's settings are already written, with the update check off.
    void SetUp() override {
        application();
        ASSERT_EQ(geteuid(), 0u) << "a private cupsd and the mounts need root";
        ASSERT_TRUE(cups_.isRunning()) << cups_.errorLog();
        ASSERT_TRUE(cups_.addQueue("Laser"));
        setenv("CUPS_SERVERROOT", (cups_.folder() + "/conf").c_str(), 1);
        setenv("DBUS_SYSTEM_BUS_ADDRESS", ("unix:path=" + temp_.base() + "/no-bus").c_str(), 1);
        setenv("TAVRIN_UPDATE_VERSION_URL", ("file://" + temp_.base() + "/no-version").c_str(), 1);
        unsetenv("XDG_CONFIG_HOME");
        app_ = test::makeStandInAppBundle(temp_.base());
        setenv("STANDIN_LOG", (temp_.base() + "/standin.log").c_str(), 1);
        fs::create_directories(temp_.path(kFolder));
        // The user's settings exist and need no write (no update check either).
        put(temp_.path(UserPreferences::kPath),
            PropertyList::toXml(
                PlistValue::Dictionary{{"newVersionEnabled", false}, {"statusBarEnabled", true}}));
    }
    // Kills any status program that a launch started, so that none outlives the test and is found
    // by a later one.
    void TearDown() override {
        for (pid_t pid : platform::Applications::runningWithBundleIdentifier("com.lumabrook.TavrinProStatus",
                                                                             "TAVRIN_ROOT")) {
            kill(pid, SIGKILL);
        }
    }

    // What main does, then the delegate and the window; then the launch.
    void launch() {
        TavrinPreferences::sharedInstanceForSystemDaemon();
        PrinterList::sharedInstanceForSystemDaemon();
        delegate_ = TavrinProAppDelegate::create(app_);
        auto& delegate = delegate_;
        window_ = std::make_unique<TavrinConfigurationController>(delegate->tavrinPreferences(),
                                                                  delegate->userPreferences());
        window_->setDelegate(delegate.get());
        delegate->setConfigurationController(window_.get());
        window_->show();
        delegate->applicationDidFinishLaunching();
        // The printer monitor reports the queue after the launch sequence: give it its turn.
        test::spinUntil([] { return false; }, 1500);
    }

    std::string path(const char* fixedPath) const { return temp_.path(fixedPath); }
    std::string catalogue() const { return path(PrinterList::kPath); }
    std::string preferences() const { return path(TavrinPreferences::kSystemPath); }

    // Finds the first visible message box owned by the window, that is, a window-modal sheet.
    // Application-modal alerts are not among the window's children unless they are parented to it.
    QMessageBox* sheet() const {
        for (auto* box : window_->findChildren<QMessageBox*>()) {
            if (box->isVisible()) {
                return box;
            }
        }
        return nullptr;
    }
    int sheetsShown() const {
        int count = 0;
        for (auto* box : window_->findChildren<QMessageBox*>()) {
            count += box->isVisible() ? 1 : 0;
        }
        return count;
    }
    // Clicks the sheet's first button, then runs the event loop for up to 2 s until no sheet is
    // visible.
    void dismissSheet() {
        if (QMessageBox* open = sheet()) {
            open->buttons().front()->click();
            test::spinUntil([&] { return sheet() == nullptr; }, 2000);
        }
    }
    std::string statusText() const {
        return window_->findChild<QLabel*>(QStringLiteral("statusLabel"))->text().toStdString();
    }
    QAbstractButton* serviceSwitch() const {
        return window_->findChild<QAbstractButton*>(QStringLiteral("onButton"));
    }
    QAbstractItemModel* table() const {
        return window_->findChild<QTableView*>(QStringLiteral("availableAirPrinterTableView"))->model();
    }
    // The Share box of the printer in `row` as the table shows it.
    Qt::CheckState shareBox(int row) const {
        // Column 0 carries the Share box as a check state. It reads what the model reports, not
        // what was last set, so a refused change shows as the old state.
        return static_cast<Qt::CheckState>(table()->data(table()->index(row, 0), Qt::CheckStateRole).toInt());
    }

    // Declared first, so it is constructed before temp_, cups_ and the rest. Members are built in
    // declaration order.
    struct ApplicationFirst {
        ApplicationFirst() { application(); }
    } applicationFirst_;
    test::TempRoot temp_;
    test::TestCups cups_;
    std::shared_ptr<TavrinProAppDelegate> delegate_;
    // Declared after delegate_, so it is destroyed first, while the delegate it points to still
    // exists.
    std::unique_ptr<TavrinConfigurationController> window_;
    std::string app_;
};

// --- A file that is present but cannot be read is never written over ----------------------------------

struct Fault {
    const char* name;
    const char* file;  // the settings file planted
    // Given the planted path and the temporary base, so that link cases can put their targets
    // beside it.
    std::function<void(const std::string& path, const std::string& base)> plant;
    // The words expected right after "<path>: " in the alert's informative text.
    const char* problem;
};

// Each case plants one unreadable file: an oversized catalogue, a truncated one, one nested past
// the reader's depth, truncated preferences, a FIFO, a link to a readable file, and a link whose
// target created.plist never exists.
const Fault kFaults[] = {
    {"CatalogueOver16MiB", PrinterList::kPath,
     [](const std::string& p, const std::string&) { put(p, bigCatalogue(90003)); },
     "it is larger than 16 MiB"},
    {"CatalogueCutTo400Bytes", PrinterList::kPath,
     [](const std::string& p, const std::string&) { put(p, bigCatalogue(10).substr(0, 400)); },
     "it is not a property list"},
    {"CatalogueNested65Deep", PrinterList::kPath,
     [](const std::string& p, const std::string&) { put(p, test::nestedPlist(65)); },
     "it is not a property list"},
    {"CorruptPreferences", TavrinPreferences::kSystemPath,
     [](const std::string& p, const std::string&) { put(p, preferencesXml(false).substr(0, 70)); },
     "it is not a property list"},
    {"PreferencesAsFifo", TavrinPreferences::kSystemPath,
     [](const std::string& p, const std::string&) { ASSERT_EQ(mkfifo(p.c_str(), 0664), 0); },
     "it is not a regular file"},
    {"PreferencesAsLink", TavrinPreferences::kSystemPath,
     [](const std::string& p, const std::string& base) {
         put(base + "/elsewhere.plist", preferencesXml(false));
         fs::create_symlink(base + "/elsewhere.plist", p);
     },
     "it is a symbolic link"},
    {"CatalogueAsLink", PrinterList::kPath,
     [](const std::string& p, const std::string& base) {
         put(base + "/elsewhere.plist", catalogueXml(printerEntry("Folder", "STF", true)));
         fs::create_symlink(base + "/elsewhere.plist", p);
     },
     "it is a symbolic link"},
    {"CatalogueAsDanglingLink", PrinterList::kPath,
     [](const std::string& p, const std::string& base) { fs::create_symlink(base + "/created.plist", p); },
     "it is a symbolic link"},
};

class UnreadableSettingsTest : public SettingsFilesTest, public ::testing::WithParamInterface<Fault> {};

TEST_P(UnreadableSettingsTest, IsNeverWrittenOverAndTheUserIsAskedAboutIt) {
    const Fault& fault = GetParam();
    // When the fault is in the catalogue, readable preferences are written too, so that only one
    // file is at fault and only one question is expected.
    if (std::string(fault.file) != TavrinPreferences::kSystemPath) {
        put(preferences(), preferencesXml(false));
    }
    const std::string planted = path(fault.file);
    fault.plant(planted, temp_.base());
    // Both snapshots are taken before the launch. The link's target is compared as well, and
    // whatIsAt reports "nothing" for it in cases without a link.
    const std::string before = whatIsAt(planted);
    const std::string target = whatIsAt(temp_.base() + "/elsewhere.plist");

    // "Keep the File" refuses the fresh start. Only the truncated-catalogue case saves the alert
    // as a screenshot.
    AlertAnswerer answerer(QStringLiteral("Keep the File"),
                           fault.name == std::string("CatalogueCutTo400Bytes") ? "unreadable-offer" : "");
    launch();

    EXPECT_EQ(whatIsAt(planted), before);
    EXPECT_EQ(whatIsAt(temp_.base() + "/elsewhere.plist"), target) << "a link's target is left alone";
    EXPECT_EQ(whatIsAt(temp_.base() + "/created.plist"), "nothing") << "nor created";
    ASSERT_EQ(answerer.alerts.size(), 1u) << "one question, about the one file";
    const QStringList& alert = answerer.alerts.front();
    EXPECT_EQ(alert[0].toStdString(),
              "The settings file \"" + fs::path(planted).filename().string() + "\" cannot be read.");
    // Only a prefix is checked, since more text may follow the problem.
    EXPECT_TRUE(alert[1].startsWith(QString::fromStdString(planted + ": " + fault.problem)))
        << alert[1].toStdString();
    EXPECT_EQ(alert.mid(2), (QStringList{"Start Afresh", "Keep the File"}));
    // After Keep the File, no window-modal sheet reports the write that was not made.
    EXPECT_EQ(sheetsShown(), 0) << "a refused write is not told again";
}

// Names each instance after its Fault, so a failure names the case, such as PreferencesAsLink.
INSTANTIATE_TEST_SUITE_P(Faults, UnreadableSettingsTest, ::testing::ValuesIn(kFaults),
                         [](const auto& test) { return std::string(test.param.name); });

// Starting afresh moves each unreadable file aside, whole, under a dated name, and the launch writes
// the defaults (and the CUPS queue) as for missing files.
TEST_F(SettingsFilesTest, StartingAfreshMovesTheFilesAsideAndWritesNewOnes) {
    // Two faults at once, a truncated catalogue and preferences as a link, so two alerts are
    // expected, each answered with Start Afresh.
    const std::string cut = bigCatalogue(10).substr(0, 400);
    put(catalogue(), cut);
    const std::string link = temp_.base() + "/elsewhere.plist";
    put(link, preferencesXml(false));
    fs::create_symlink(link, preferences());

    AlertAnswerer answerer(QStringLiteral("Start Afresh"));
    launch();
    EXPECT_EQ(answerer.alerts.size(), 2u);

    std::map<std::string, std::string> aside;
    for (const auto& entry : fs::directory_iterator(temp_.path(kFolder))) {
        const std::string name = entry.path().filename().string();
        // A moved-aside file is named after its base name, then 8 digits, a dash and 6 digits. The
        // key kept is the part before the first dash, "printers" or "preferences".
        if (std::regex_match(name, std::regex(R"((printers|preferences)-\d{8}-\d{6}\.plist)"))) {
            aside[name.substr(0, name.find('-'))] = whatIsAt(entry.path().string());
        }
    }
    EXPECT_EQ(aside["printers"], "file: " + cut);
    // The link itself was moved aside, not replaced by a copy of its target. The next check shows
    // the target was left as it was.
    EXPECT_EQ(aside["preferences"], "link to " + link);
    EXPECT_EQ(fileContents(link), preferencesXml(false));

    const auto written = PropertyList::readDictionary(catalogue());
    ASSERT_TRUE(written);
    EXPECT_TRUE(written->count("Laser"));
    // symlink_status ensures the new preferences is a real file, not a link that still points at
    // the old target.
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(preferences())));
    EXPECT_TRUE(PropertyList::readDictionary(preferences()));
}

// --- A failed write is told once, and the window shows what is on disk -------------------------------

TEST_F(SettingsFilesTest, WithTheFolderNotWritableTheWindowShowsWhatIsOnDisk) {
    put(preferences(), preferencesXml(false));
    put(catalogue(), catalogueXml(printerEntry("Laser", "LOCAL", true)));
    launch();
    // "Offline" follows from preferences saying running is false, and the Share box follows
    // SHARING YES.
    ASSERT_EQ(statusText(), "Offline");
    ASSERT_EQ(shareBox(0), Qt::Checked);
    const std::string preferencesBefore = fileContents(preferences());
    const std::string catalogueBefore = fileContents(catalogue());

    // The read-only mount is made after the launch, so the snapshots above are what the window
    // started from. Every later save is refused.
    auto readOnly = test::TestMount::readOnly(temp_.path(kFolder));
    ASSERT_TRUE(readOnly.ok());
    // Switching the service on needs a write of preferences. That write fails, so the switch and
    // the status must fall back to what the file says.
    serviceSwitch()->click();
    test::spinUntil([&] { return sheet() != nullptr; }, 3000);
    EXPECT_EQ(statusText(), "Offline");
    EXPECT_FALSE(serviceSwitch()->isChecked());
    ASSERT_NE(sheet(), nullptr);
    EXPECT_EQ(sheet()->text(), "The settings file \"preferences.plist\" could not be saved.");
    EXPECT_TRUE(sheet()->informativeText().startsWith(
        QString::fromStdString(preferences() + ": Read-only file system")))
        << sheet()->informativeText().toStdString();
    // Window-modal, so this is a sheet on the window and not one of the application-modal alerts
    // an AlertAnswerer would answer.
    EXPECT_EQ(sheet()->windowModality(), Qt::WindowModal);
    saveScreenshot(window_.get(), "failed-write-window");
    saveScreenshot(sheet(), "failed-write-sheet");
    dismissSheet();
    serviceSwitch()->click();  // the same failure again: told once
    // The predicate is always false: the event loop runs for 300 ms so that any new sheet would
    // have time to appear.
    test::spinUntil([] { return false; }, 300);
    EXPECT_EQ(sheetsShown(), 0);
    EXPECT_EQ(statusText(), "Offline");
    EXPECT_TRUE(
        platform::Applications::runningWithBundleIdentifier("com.lumabrook.TavrinProStatus", "TAVRIN_ROOT")
            .empty())
        << "the status item follows the file, which says off";

    // Unchecking Share needs a write of the catalogue. Its refusal must put the box back to
    // Checked and show its own sheet, even though the preferences failure was already told.
    table()->setData(table()->index(0, 0), Qt::Unchecked, Qt::CheckStateRole);
    test::spinUntil([&] { return sheet() != nullptr; }, 3000);
    EXPECT_EQ(shareBox(0), Qt::Checked);
    ASSERT_NE(sheet(), nullptr);
    EXPECT_EQ(sheet()->text(), "The settings file \"printers.plist\" could not be saved.");
    dismissSheet();

    EXPECT_EQ(fileContents(preferences()), preferencesBefore);
    EXPECT_EQ(fileContents(catalogue()), catalogueBefore);
}

TEST_F(SettingsFilesTest, AFullDiskLeavesTheCatalogueWhole) {
    // A 256 KiB tmpfs mounted over the settings folder before anything is written there. The
    // catalogue of 301 entries fits, and only the ballast later fills the disk.
    auto disk = test::TestMount::tmpfs(temp_.path(kFolder), 256 * 1024);
    ASSERT_TRUE(disk.ok());
    std::string entries = printerEntry("Laser", "LOCAL", true);
    for (int i = 0; i < 300; ++i) {
        entries += printerEntry("Printer " + std::to_string(i), "STF", true);
    }
    put(catalogue(), catalogueXml(entries));
    put(preferences(), preferencesXml(false));
    launch();
    const std::string before = fileContents(catalogue());
    ASSERT_EQ(shareBox(0), Qt::Checked);
    disk.fill("ballast");

    table()->setData(table()->index(0, 0), Qt::Unchecked, Qt::CheckStateRole);
    test::spinUntil([&] { return sheet() != nullptr; }, 3000);
    // The failed save leaves the old file byte for byte, and it still reads as 301 entries: Laser
    // plus the 300 others.
    EXPECT_EQ(fileContents(catalogue()), before);
    const auto onDisk = PropertyList::readDictionary(catalogue());
    ASSERT_TRUE(onDisk);
    EXPECT_EQ(onDisk->size(), 301u);
    EXPECT_EQ(shareBox(0), Qt::Checked);
    ASSERT_NE(sheet(), nullptr);
    EXPECT_TRUE(sheet()->informativeText().contains("No space left on device"))
        << sheet()->informativeText().toStdString();
}

// The program itself with a FIFO in place of its settings file: it starts, asks about the file and
// still ends cleanly on SIGTERM, leaving the FIFO as it was.
TEST(SettingsFilesProgramTest, AFifoInPlaceOfTheSettingsNeitherHoldsTheProgramNorIsWrittenOver) {
    // The built program as a child process, with no cupsd and an update URL that does not exist.
    test::TempRoot temp;
    const std::string program = test::tavrinProProgram();
    const std::string fifo = temp.path(TavrinPreferences::kSystemPath);
    fs::create_directories(fs::path(fifo).parent_path());
    ASSERT_EQ(mkfifo(fifo.c_str(), 0664), 0);
    const std::string output = temp.base() + "/output.txt";
    platform::ChildProcess process;
    auto environment = test::isolatedProgramEnvironment(temp.base(), "file:///nonexistent");
    environment.emplace_back("QT_QPA_PLATFORM", "offscreen");
    ASSERT_TRUE(process.start({program}, {.environment = std::move(environment),
                                          .output = output,
                                          .appendOutput = true,
                                          .errorToOutput = true}));
    // The question about the file is up once the launch has logged past it.
    ASSERT_TRUE(test::waitUntil([&] {
        // The program's log reaches this text once the launch has got past the check on the FIFO.
        return fileContents(output).find("is not a regular file") != std::string::npos;
    })) << fileContents(output);
    // The predicate is always false, so this waits the full 500 ms for the question to come up
    // before the signal is sent.
    test::waitUntil([] { return false; }, 500);
    kill(process.pid(), SIGTERM);
    const auto status = process.waitFor(std::chrono::seconds(20));
    // A program still running after 20 s is stopped here, so that it does not outlive the test.
    // The expectation below then fails with the program's output.
    if (!status) {
        process.stop(std::chrono::seconds(1));
    }
    EXPECT_EQ(status, 0) << fileContents(output);
    EXPECT_EQ(whatIsAt(fifo), "fifo");
}

}  // namespace
}  // namespace tavrin
