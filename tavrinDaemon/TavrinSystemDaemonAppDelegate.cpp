#include "tavrinDaemon/TavrinSystemDaemonAppDelegate.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <set>

#include "common/Log.h"
#include "common/Paths.h"
#include "common/PrinterList.h"
#include "common/TavrinPreferences.h"
#include "common/UserPreferences.h"
#include "common/Version.h"
#include "platform/bundle/Bundle.h"
#include "platform/files/SafeFile.h"
#include "platform/loop/MainLoop.h"
#include "platform/text/Trim.h"
#include "tavrinDaemon/IppLocalDestination.h"
#include "tavrinDaemon/IppServer.h"
#include "tavrinDaemon/IppVirtualDestination.h"
#include "tavrinDaemon/JobWorkFolder.h"

namespace tavrin {

namespace {

constexpr const char* kProcessName = "tavrinProDaemon";

std::string withoutTrailingSlashes(std::string path) {
    while (path.size() > 1 && path.back() == '/') {
        path.pop_back();
    }
    return path;
}

std::string lastPathComponent(const std::string& path) {
    std::string p = withoutTrailingSlashes(path);
    if (p == "/") {
        return p;
    }
    const auto slash = p.rfind('/');
    return slash == std::string::npos ? p : p.substr(slash + 1);
}

std::string deletingPathExtension(const std::string& component) {
    const auto dot = component.rfind('.');
    return dot == std::string::npos || dot == 0 ? component : component.substr(0, dot);
}

std::string baseNameOf(const std::string& path) {
    return deletingPathExtension(lastPathComponent(path));
}

}  // namespace

std::shared_ptr<TavrinSystemDaemonAppDelegate> TavrinSystemDaemonAppDelegate::create() {
    std::shared_ptr<TavrinSystemDaemonAppDelegate> delegate(new TavrinSystemDaemonAppDelegate());
    delegate->init();
    return delegate;
}

void TavrinSystemDaemonAppDelegate::init() {
    auto self = shared_from_this();
    tavrinPreferences_ = TavrinPreferences::sharedInstanceForSystemDaemon();
    tavrinPreferences_->addObserver(std::static_pointer_cast<TavrinPreferencesObserver>(self));
    userPreferences_ = UserPreferences::sharedInstance();
    userPreferences_->addObserver(std::static_pointer_cast<UserPreferencesObserver>(self));
    printerList_ = PrinterList::sharedInstanceForSystemDaemon();
    printerList_->addObserver(std::static_pointer_cast<PrinterListObserver>(self));
    ippServer_ = std::make_shared<IppServer>();
    printerMonitor_ = KelmPrinterMonitor::create();
    printerMonitor_->setDelegate(std::static_pointer_cast<KelmPrinterMonitorDelegate>(self));
    syncPrinterListWithPrinterMonitor();
}

void TavrinSystemDaemonAppDelegate::applicationDidFinishLaunching() {
    log::setUp(kProcessName);
    TLOG_INFO("log file: {}",
              Paths::resolve(fmt::format("~/Library/Logs/{}/{}.log", kProcessName, kProcessName)));
    TLOG_INFO("applicationDidFinishLaunching was called");
    sweepJobLeftovers();
    startMonitoringFiles();
    sleepNotifications();
    terminationSignals();
    if (tavrinPreferences_->running()) {
        TLOG_INFO("User has started the service");
        startService();
    }
}

void TavrinSystemDaemonAppDelegate::startService() {
    tavrinPreferences_->setRunning(true);
    ippServer_->start();
    for (const std::string& name : printerList_->getPrinterNames()) {
        TLOG_INFO("Adding printer '{}' into ippServer at startup", name);
        addPrinterWithName(name, printerList_->getPrinterConfigByName(name));
    }
}

void TavrinSystemDaemonAppDelegate::stopService() {
    ippServer_->removeAllDestination();
    ippServer_->stop();
    ippServer_->shutDown();  // waits for the request being handled: no job is left half-written
    exitProcess(0);
}

void TavrinSystemDaemonAppDelegate::terminationSignals() {
    signals_ = std::make_unique<boost::asio::signal_set>(platform::MainLoop::shared().context(), SIGTERM);
    signals_->async_wait([weakSelf = weak_from_this()](const boost::system::error_code& error, int) {
        auto self = weakSelf.lock();
        if (error || !self) {
            return;
        }
        TLOG_INFO("Received SIGTERM... stopping services");
        self->stopService();
    });
}

void TavrinSystemDaemonAppDelegate::sweepJobLeftovers() {
    std::set<std::string> folders{Paths::resolve("/tmp"), IppVirtualDestination::saveFolderOf(nullptr)};
    for (const std::string& name : printerList_->getPrinterNames()) {
        const auto record = printerList_->getPrinterConfigByName(name);
        if (record && record->isSaveToFileType()) {
            folders.insert(IppVirtualDestination::saveFolderOf(record.get()));
        }
    }
    for (const std::string& folder : folders) {
        if (const int removed = JobWorkFolder::sweep(folder); removed > 0) {
            TLOG_INFO("Removed {} unfinished job files from {}", removed, folder);
        }
    }
}

void TavrinSystemDaemonAppDelegate::preferencesDidChange(TavrinPreferences&) {
    TLOG_INFO("preferences did change... processing... stopping services");
    stopService();
}

void TavrinSystemDaemonAppDelegate::userPreferencesDidChange(UserPreferences&) {}

void TavrinSystemDaemonAppDelegate::sleepNotifications() {
    powerMonitor_ = std::make_unique<platform::PowerMonitor>();
    std::string detail;
    const auto status = powerMonitor_->start(
        std::static_pointer_cast<platform::PowerMonitorDelegate>(shared_from_this()), &detail);
    switch (status) {
        case platform::PowerMonitor::Status::following:
            break;
        case platform::PowerMonitor::Status::followingWithoutLogind:
            TLOG_INFO("systemd-logind is not on the system bus: sleep and wake are heard only once it runs");
            break;
        case platform::PowerMonitor::Status::noBus:
            TLOG_INFO("The system bus cannot be reached ({}): sleep and wake are not followed", detail);
            break;
    }
}

void TavrinSystemDaemonAppDelegate::receiveSleepNote(const std::string& notificationName) {
    TLOG_INFO("receiveSleepNote: {}", notificationName);
}

void TavrinSystemDaemonAppDelegate::receiveWakeNote(const std::string& notificationName) {
    TLOG_INFO("receiveWakeNote: {}", notificationName);
    if (tavrinPreferences_->running()) {
        ippServer_->restart();
    }
}

// --- File watching and catalogue synchronisation ---

void TavrinSystemDaemonAppDelegate::createEmptyFileWhenMissing(const std::string& path, bool makeFolder) {
    if (makeFolder) {
        std::error_code ignored;
        std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ignored);
    }
    if (!platform::SafeFile::createEmptyIfMissing(path)) {
        TCONSOLE("Error creating empty file: {}", path);
    }
}

void TavrinSystemDaemonAppDelegate::startMonitoringFiles() {
    fileMonitor_ = platform::FileWatcher::create();
    if (!fileMonitor_) {
        TCONSOLE("Error creating the file watcher: settings changes are not followed");
        return;
    }
    fileMonitor_->setDelegate(std::static_pointer_cast<platform::FileWatcherDelegate>(shared_from_this()));

    const std::string preferencesPath = tavrinPreferences_->backingStoreFilename();
    TLOG_INFO("Monitoring changes in the tavrin plist: {}", preferencesPath);
    createEmptyFileWhenMissing(preferencesPath);
    fileMonitor_->addPath(preferencesPath, platform::FileWatcher::Events::writes);

    const std::string userPreferencesPath = userPreferences_->backingStoreFilename();
    TLOG_INFO("Monitoring changes in the user prefences plist: {}", userPreferencesPath);
    // "~/Library/Preferences" does not exist in a fresh home: make it, so that the file can be watched.
    createEmptyFileWhenMissing(userPreferencesPath, /*makeFolder=*/true);
    fileMonitor_->addPath(userPreferencesPath, platform::FileWatcher::Events::writes);

    const std::string printersPath = PrinterList::backingStoreFilename().value_or(printerList_->path());
    TLOG_INFO("Monitoring changes in printer plist: {}", printersPath);
    createEmptyFileWhenMissing(printersPath);
    TLOG_INFO("Monitoring changes in the printer plist: {}", printersPath);
    fileMonitor_->addPath(printersPath, platform::FileWatcher::Events::writes);

    const std::string executablePath = platform::Bundle::invocationPath();
    TLOG_INFO("Monitoring changes to app's path: {}", executablePath);
    for (const std::string& bundle : platform::Bundle::enclosingBundlePaths(executablePath)) {
        TLOG_INFO("Monitoring changes to app's path: {}", bundle);
        fileMonitor_->addPath(bundle, platform::FileWatcher::Events::all);
    }
}

void TavrinSystemDaemonAppDelegate::exitProcess(int status) {
    log::shutDown();
    std::_Exit(status);
}

void TavrinSystemDaemonAppDelegate::fileWatcherDidReceiveEvent(platform::FileWatcher&,
                                                               const std::string& kind,
                                                               const std::string& path) {
    TLOG_INFO("Received notification about path: {} with notification of: {}", path, kind);
    const std::string baseName = baseNameOf(path);
    if (baseName == "tavrinProDaemon" || baseName == "tavrinPro") {
        TLOG_INFO("Exiting app due to app being moved");
        exitProcess(0);
    }
    if (baseName == baseNameOf(tavrinPreferences_->backingStoreFilename())) {
        TLOG_INFO("preferences file ({}) was updated", baseName);
        tavrinPreferences_->readPreferences();
    } else if (baseName == baseNameOf(userPreferences_->backingStoreFilename())) {
        TLOG_INFO("preferences file ({}) was updated", baseName);
        userPreferences_->readPreferences();
    } else if (baseName == baseNameOf(PrinterList::backingStoreFilename().value_or(printerList_->path()))) {
        TLOG_INFO("printer file ({}) was updated", baseName);
        printerList_->readPrinterList();
        syncPrinterListWithPrinterMonitor();
    } else {
        TLOG_INFO("File notification was not recognized: {}", baseName);
    }
}

void TavrinSystemDaemonAppDelegate::addPrinterWithName(const std::string& name,
                                                       const std::shared_ptr<PrinterConfig>& printerConfig) {
    const std::string printerName(platform::trimSpaceAndTab(name));
    if (!printerConfig) {
        TLOG_INFO("Skipping printer '{}': its catalogue entry is not a printer record", printerName);
        return;
    }
    TLOG_INFO("Adding printer with printerConfig class: {} to printer list", "PrinterConfig");
    printerList_->addPrinterToList(printerName, *printerConfig);
    TLOG_INFO("Printer {} added to printer list", printerName);
    if (printerConfig->isSharingEnabled()) {
        if (ippServer_->hasDestination(printerName)) {
            ippServer_->removeDestination(printerName);
        }
        // The note every destination advertises.
        const std::string note = fmt::format("tavrin Pro v{}", kProductVersion);
        std::shared_ptr<IppDestination> destination;
        if (printerConfig->isLocalPrinterType() || printerConfig->isCopyPrinterType()) {
            destination = IppLocalDestination::create(printerName, printerConfig, note);
        } else {
            destination = IppVirtualDestination::create(printerName, printerConfig, note);
        }
        ippServer_->addDestination(destination);
    } else if (ippServer_->hasDestination(printerName)) {
        ippServer_->removeDestination(printerName);
        TLOG_INFO("Removed {} from printer list since it is no longer shared", printerName);
    }
}

void TavrinSystemDaemonAppDelegate::removePrinterWithName(const std::string& name) {
    TLOG_INFO("Printer {} removed", name);
    const std::string printerName(platform::trimSpaceAndTab(name));
    printerList_->removePrinterFromList(printerName);
    ippServer_->removeDestination(printerName);
}

void TavrinSystemDaemonAppDelegate::syncPrinterListWithPrinterMonitor() {
    if (!printerMonitor_->queuesKnown()) {
        // CUPS has not been reached since the daemon started: no queue is known to be gone.
        TLOG_INFO("The print queues are not known yet: the catalogue's printers stay");
        return;
    }
    const std::vector<std::string> queues = printerMonitor_->discoveredPrinterList();
    for (const std::string& name : printerList_->getPrinterNames()) {
        if (std::find(queues.begin(), queues.end(), name) != queues.end()) {
            continue;
        }
        auto record = printerList_->getPrinterConfigByName(name);
        if (record && record->isLocalPrinterType()) {
            printerList_->removePrinterFromList(name);
        }
    }
}

void TavrinSystemDaemonAppDelegate::printerMonitorDidAddPrinterWithName(KelmPrinterMonitor&,
                                                                        const std::string&) {}

void TavrinSystemDaemonAppDelegate::printerMonitorDidRemovePrinterWithName(KelmPrinterMonitor&,
                                                                           const std::string& name) {
    TLOG_INFO("removing printer per printer monitor from printerList: {}", name);
    removePrinterWithName(name);
}

void TavrinSystemDaemonAppDelegate::printerListDidChange(PrinterList&) {
    ippServer_->removeAllDestination();
    for (const std::string& name : printerList_->getPrinterNames()) {
        TLOG_INFO("Adding printer '{}' into ippServer at startup", name);
        addPrinterWithName(name, printerList_->getPrinterConfigByName(name));
    }
}

}  // namespace tavrin
