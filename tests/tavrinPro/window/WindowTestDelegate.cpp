/*
 * Implements the test delegate over the process's shared stores. The constructor empties the
 * catalogue and writes known settings, then registers one Counter as observer of all three stores.
 * Each store announcement bumps the matching count and refreshes the window, so tests can compare
 * counts against window actions. Settings setters write their store at once. seed() and
 * resetCounts() zero the counts, so fixture writes are left out.
 */
#include "tests/tavrinPro/window/WindowTestDelegate.h"

#include "common/PrinterListObserver.h"
#include "common/PropertyList.h"
#include "common/TavrinPreferencesObserver.h"
#include "common/UserPreferencesObserver.h"
#include "tavrinPro/TavrinConfigurationController.h"
#include "tavrinPro/TavrinProAppDelegate.h"

namespace tavrin::test {

/// Counts the stores' announcements after writes (nothing in these tests reads a file again).
class WindowTestDelegate::Counter : public PrinterListObserver,
                                    public TavrinPreferencesObserver,
                                    public UserPreferencesObserver {
public:
    // Holds the delegate by reference, so it must not outlive it; counter_ is owned by that same
    // delegate.
    explicit Counter(WindowTestDelegate& owner) : owner_(owner) {}
    void printerListDidChange(PrinterList&) override {
        ++catalogue;
        owner_.refresh();
    }
    void preferencesDidChange(TavrinPreferences&) override {
        ++preferences;
        owner_.refresh();
    }
    void userPreferencesDidChange(UserPreferences&) override {
        ++userPreferences;
        owner_.refresh();
    }
    int catalogue = 0;
    int preferences = 0;
    int userPreferences = 0;

private:
    WindowTestDelegate& owner_;
};

// The stores are process-wide shared instances, so every delegate starts from the same files below
// the caller's TAVRIN_ROOT.
WindowTestDelegate::WindowTestDelegate()
    : preferences_(TavrinPreferences::sharedInstanceForSystemDaemon()),
      userPreferences_(UserPreferences::sharedInstance()),
      printerList_(PrinterList::sharedInstanceForSystemDaemon()) {
    // Removes each name the shared catalogue still holds, whatever an earlier delegate left in it,
    // so the catalogue starts empty.
    for (const auto& name : printerList_->getPrinterNames()) {
        printerList_->removePrinterFromList(name);
    }
    printerList_->writePrinterList();
    preferences_->setRunning(true);
    preferences_->setUseStaticTCPPort(false);
    preferences_->setHideComputerName(false);
    preferences_->writePreferences();
    userPreferences_->setCheckVersion(true);
    userPreferences_->setStatusBarEnabled(true);
    userPreferences_->writePreferences();
    // Registered only after the three initial writes, so those writes are never counted and the
    // counts start at zero.
    counter_ = std::make_shared<Counter>(*this);
    printerList_->addObserver(counter_);
    preferences_->addObserver(counter_);
    userPreferences_->addObserver(counter_);
}

WindowTestDelegate::~WindowTestDelegate() = default;

// window_ stays null until setWindow(), so changes made before then refresh nothing.
void WindowTestDelegate::refresh() {
    if (window_) {
        window_->updateDisplayState();
    }
}

void WindowTestDelegate::seed(const std::string& name, PrinterConfig& record, bool shared) {
    record.setSharing(shared);
    printerList_->addPrinterToList(name, record);
    printerList_->writePrinterList();
    // Zeroed after the write, so this fixture write is not counted as a window write.
    resetCounts();
}

// Reads the file at the store's path rather than the in-memory list, so it shows only what was
// written.
std::optional<PlistValue::Dictionary> WindowTestDelegate::catalogueFile() const {
    return PropertyList::readDictionary(printerList_->path());
}

int WindowTestDelegate::catalogueWrites() const {
    return counter_->catalogue;
}
int WindowTestDelegate::preferencesWrites() const {
    return counter_->preferences;
}
int WindowTestDelegate::userPreferencesWrites() const {
    return counter_->userPreferences;
}
void WindowTestDelegate::resetCounts() {
    counter_->catalogue = counter_->preferences = counter_->userPreferences = 0;
}

// Flips `running`, which both isDaemonRunning() and isServiceRunning() report, then persists the
// same state and refreshes directly.
void WindowTestDelegate::stopService() {
    ++stopServiceCalls;
    running = false;
    preferences_->setRunning(false);
    preferences_->writePreferences();
    refresh();
}

void WindowTestDelegate::startService() {
    ++startServiceCalls;
    running = true;
    preferences_->setRunning(true);
    preferences_->writePreferences();
    refresh();
}

// No direct refresh here; the window is refreshed only through the Counter when the store
// announces the write.
void WindowTestDelegate::setStaticTCPPortEnabled(bool enabled) {
    preferences_->setUseStaticTCPPort(enabled);
    preferences_->writePreferences();
}

void WindowTestDelegate::setStatusBarEnabled(bool enabled) {
    userPreferences_->setStatusBarEnabled(enabled);
    userPreferences_->writePreferences();
}

void WindowTestDelegate::setVersionCheckEnabled(bool enabled) {
    userPreferences_->setCheckVersion(enabled);
    userPreferences_->writePreferences();
}

void WindowTestDelegate::setComputerNameHidden(bool hidden) {
    preferences_->setHideComputerName(hidden);
    preferences_->writePreferences();
}

void WindowTestDelegate::addPrinterWithName(const std::string& name, const std::string& printerConfigData,
                                            bool writeToFile) {
    // An archive that fails to decode adds nothing, yet the window is still refreshed below.
    const auto record = PrinterConfig::createWithArchive(printerConfigData);
    if (record) {
        // The stored key can differ from `name`, whereas isPrinterInList() and
        // removePrinterWithName() use the name exactly as given.
        const std::string key = TavrinProAppDelegate::trimmedName(name);  // the application's rule
        // Writes only when the add succeeds and writeToFile is set; otherwise the file keeps its
        // previous contents.
        if (printerList_->addPrinterToList(key, *record) && writeToFile) {
            printerList_->writePrinterList();
        }
    }
    refresh();
}

bool WindowTestDelegate::isPrinterInList(const std::string& name) {
    return printerList_->isPrinterInList(name);
}

std::vector<std::string> WindowTestDelegate::printerNames() {
    return printerList_->getPrinterNames();
}

std::shared_ptr<PrinterConfig> WindowTestDelegate::getPrinterConfigByName(const std::string& name) {
    return printerList_->getPrinterConfigByName(name);
}

// With writeToFile false, the removal stays in memory and catalogueFile() still lists the printer.
void WindowTestDelegate::removePrinterWithName(const std::string& name, bool writeToFile) {
    printerList_->removePrinterFromList(name);
    if (writeToFile) {
        printerList_->writePrinterList();
    }
    refresh();
}

}  // namespace tavrin::test
