/*
 * Builds the real application delegate for window tests in a folder of its own, launches it, and
 * then sits between the window and that delegate. The constructor sets the environment, empties
 * the catalogue and writes fixed settings before launching. It then waits for the launch to
 * settle, and only after that attaches one counter to all three stores, so the launch's own writes
 * are never counted. Window calls pass through the probe to the delegate, and some are counted or
 * recorded on the way. The destructor detaches the window, drops the delegate and kills any status
 * process still running from the folder.
 */
#include "tests/tavrinPro/window/AppDelegateProbe.h"

#include <signal.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>

#include "common/PrinterConfig.h"
#include "common/PrinterListObserver.h"
#include "common/PropertyList.h"
#include "common/TavrinPreferencesObserver.h"
#include "common/UserPreferencesObserver.h"
#include "platform/apps/Applications.h"
#include "tavrinPro/TavrinConfigurationController.h"
#include "tavrinPro/TavrinProAppDelegate.h"
#include "tests/support/QtTestApplication.h"
#include "tests/support/TestCups.h"
#include "tests/tavrinPro/shell/ShellFixture.h"

namespace fs = std::filesystem;

namespace tavrin::test {

/// Counts the stores' announcements after writes (nothing in these tests reads a file again).
class AppDelegateProbe::Counter : public PrinterListObserver,
                                  public TavrinPreferencesObserver,
                                  public UserPreferencesObserver {
public:
    // Each store announces after a write, so each callback adds one to its own count. The counts
    // are public so that resetCounts can zero them directly.
    void printerListDidChange(PrinterList&) override { ++catalogue; }
    void preferencesDidChange(TavrinPreferences&) override { ++preferences; }
    void userPreferencesDidChange(UserPreferences&) override { ++userPreferences; }
    int catalogue = 0;
    int preferences = 0;
    int userPreferences = 0;
};

namespace {

// The same path is used to find running processes and to kill them, so only executables under this
// probe's folder are touched. For a folder /r/probe-1 the path begins /r/probe-1/tavrinPro.app/.
std::string statusExecutable(const std::string& folder) {
    return folder + "/tavrinPro.app/Contents/Library/LoginItems/TavrinProStatus.app/Contents/TavrinProStatus";
}

}  // namespace

AppDelegateProbe::AppDelegateProbe(const TestCups* cups)
    : preferences_(TavrinPreferences::sharedInstanceForSystemDaemon()),
      userPreferences_(UserPreferences::sharedInstance()),
      printerList_(PrinterList::sharedInstanceForSystemDaemon()) {
    // A folder of its own beside the caller's root: a stand-in still ending from an earlier probe keeps
    // its executable.
    static std::atomic<int> made{0};
    // The folder is a sibling of TAVRIN_ROOT, numbered by a process-wide counter. With
    // TAVRIN_ROOT=/t/run/root the first probe uses /t/run/probe-1 and the second uses
    // /t/run/probe-2.
    const char* root = std::getenv("TAVRIN_ROOT");
    folder_ =
        fs::path(root != nullptr ? root : "/tmp").parent_path().string() + "/probe-" + std::to_string(++made);
    fs::create_directories(folder_);
    // The status executable appends a started line and an ended line with its pid to this log, and
    // statusApplicationStarts reads it. The variable is set before launch, so it is already in
    // this process's environment when the delegate starts anything.
    setenv("STANDIN_LOG", (folder_ + "/standin.log").c_str(), 1);
    setenv("TAVRIN_UPDATE_VERSION_URL", versionServer_.url("/version.txt").c_str(), 1);
    // With a test cupsd, only its configuration root is given. Without one, CUPS_SERVER names a
    // socket path in the folder that nothing here creates, and the configuration root is an empty
    // folder.
    if (cups != nullptr) {
        setenv("CUPS_SERVERROOT", (cups->folder() + "/conf").c_str(), 1);
    } else {
        fs::create_directories(folder_ + "/cups");
        setenv("CUPS_SERVER", (folder_ + "/no-cups.sock").c_str(), 1);
        setenv("CUPS_SERVERROOT", (folder_ + "/cups").c_str(), 1);
    }

    // Every name is removed before one write, so whatever the catalogue holds when the launch ends
    // was added by the launch.
    for (const auto& name : printerList_->getPrinterNames()) {
        printerList_->removePrinterFromList(name);
    }
    printerList_->writePrinterList();
    // Settings are written before the delegate exists. The wait below counts on them: a running
    // service, an enabled status bar and an enabled version check.
    preferences_->setRunning(true);
    preferences_->setUseStaticTCPPort(false);
    preferences_->setHideComputerName(false);
    preferences_->writePreferences();
    userPreferences_->setCheckVersion(true);
    userPreferences_->setStatusBarEnabled(true);
    userPreferences_->writePreferences();

    delegate_ = TavrinProAppDelegate::create(makeStandInAppBundle(folder_));
    delegate_->applicationDidFinishLaunching();
    // The launch is over when the service's status application runs, the update check has asked (its
    // failure is silent) and every queue of the cupsd is in the catalogue.
    launched_ = spinUntil([&] {
        // True when the catalogue holds every queue the monitor has discovered so far. With no
        // queues discovered, as happens without a cupsd, it is true at once.
        bool queuesIn = true;
        for (const auto& queue : delegate_->printerMonitor()->discoveredPrinterList()) {
            queuesIn = queuesIn && printerList_->isPrinterInList(queue);
        }
        // (By its identifier and this test's root, as the delegate looks for it.)
        const bool statusRuns = !platform::Applications::runningWithBundleIdentifier(
                                     "com.lumabrook.TavrinProStatus", "TAVRIN_ROOT")
                                     .empty();
        // Ours, once started, has said so: it takes SIGTERM (a stop) only from then on.
        const bool oursReady = !statusApplicationRunning() || statusApplicationStarts() >= 1;
        // Exactly one version request is expected, the launch's own check. The result of spinUntil
        // is kept rather than asserted, so a launch that did not settle in time shows up as
        // launched() being false.
        return queuesIn && statusRuns && oursReady && versionRequests() == 1;
    });
    // The counter is attached only now, so every count starts at zero after the launch's writes.
    counter_ = std::make_shared<Counter>();
    printerList_->addObserver(counter_);
    preferences_->addObserver(counter_);
    userPreferences_->addObserver(counter_);
}

// Detaching first keeps the delegate from reaching a window during teardown, and the delegate goes
// next. Any process still running the status executable from this folder is then sent SIGKILL,
// which cannot be caught.
AppDelegateProbe::~AppDelegateProbe() {
    attach(nullptr);
    delegate_.reset();
    for (pid_t pid : processesRunning(statusExecutable(folder_))) {
        kill(pid, SIGKILL);
    }
}

// The window calls the probe rather than the delegate, which is how its requests get counted. With
// nullptr the window is left untouched and only the delegate forgets it.
void AppDelegateProbe::attach(TavrinConfigurationController* window) {
    if (window != nullptr) {
        window->setDelegate(this);
    }
    delegate_->setConfigurationController(window);
}

// The `shared` flag is applied to the caller's record before it is stored. All three counts are
// zeroed after the write, so a seeded printer never counts as a window write.
void AppDelegateProbe::seed(const std::string& name, PrinterConfig& record, bool shared) {
    record.setSharing(shared);
    printerList_->addPrinterToList(name, record);
    printerList_->writePrinterList();
    resetCounts();
}

// The file is read at the list's path on every call, so the result shows what was written rather
// than the list in memory.
std::optional<PlistValue::Dictionary> AppDelegateProbe::catalogueFile() const {
    return PropertyList::readDictionary(printerList_->path());
}

int AppDelegateProbe::catalogueWrites() const {
    return counter_->catalogue;
}
int AppDelegateProbe::preferencesWrites() const {
    return counter_->preferences;
}
int AppDelegateProbe::userPreferencesWrites() const {
    return counter_->userPreferences;
}
void AppDelegateProbe::resetCounts() {
    counter_->catalogue = counter_->preferences = counter_->userPreferences = 0;
}

bool AppDelegateProbe::statusApplicationRunning() const {
    return !processesRunning(statusExecutable(folder_)).empty();
}

// Counts lines beginning with started, one per start whatever has ended since. A log of started
// 10, ended 10, started 12 gives 2.
int AppDelegateProbe::statusApplicationStarts() const {
    int starts = 0;
    for (const auto& line : readLines(folder_ + "/standin.log")) {
        starts += line.starts_with("started") ? 1 : 0;
    }
    return starts;
}

// Only the calls a user action sends out of the window are counted: closing, version check, stop
// and start. The setters and queries pass through uncounted.
void AppDelegateProbe::configurationWindowClosed() {
    ++closedCalls;
    delegate_->configurationWindowClosed();
}
bool AppDelegateProbe::isServiceRunning() {
    return delegate_->isServiceRunning();
}
void AppDelegateProbe::checkForNewVersion() {
    ++checkForNewVersionCalls;
    delegate_->checkForNewVersion();
}
void AppDelegateProbe::stopService() {
    ++stopServiceCalls;
    delegate_->stopService();
}
void AppDelegateProbe::startService() {
    ++startServiceCalls;
    delegate_->startService();
}
void AppDelegateProbe::setStaticTCPPortEnabled(bool enabled) {
    delegate_->setStaticTCPPortEnabled(enabled);
}
void AppDelegateProbe::setStatusBarEnabled(bool enabled) {
    delegate_->setStatusBarEnabled(enabled);
}
void AppDelegateProbe::setVersionCheckEnabled(bool enabled) {
    delegate_->setVersionCheckEnabled(enabled);
}
void AppDelegateProbe::setComputerNameHidden(bool hidden) {
    delegate_->setComputerNameHidden(hidden);
}
void AppDelegateProbe::addPrinterWithName(const std::string& name, const std::string& printerConfigData,
                                          bool writeToFile) {
    delegate_->addPrinterWithName(name, printerConfigData, writeToFile);
}
bool AppDelegateProbe::isPrinterInList(const std::string& name) {
    return delegate_->isPrinterInList(name);
}
std::vector<std::string> AppDelegateProbe::printerNames() {
    return delegate_->printerNames();
}
std::shared_ptr<PrinterConfig> AppDelegateProbe::getPrinterConfigByName(const std::string& name) {
    return delegate_->getPrinterConfigByName(name);
}
void AppDelegateProbe::removePrinterWithName(const std::string& name, bool writeToFile) {
    delegate_->removePrinterWithName(name, writeToFile);
}
void AppDelegateProbe::sendFeedbackByMail(const std::string& text) {
    // The text is kept before it is passed on, so tests compare exactly what the window built.
    feedback.push_back(text);
    delegate_->sendFeedbackByMail(text);
}

}  // namespace tavrin::test
