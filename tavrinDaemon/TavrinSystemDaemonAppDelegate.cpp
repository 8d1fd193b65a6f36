/*
 * Runs the print daemon's life on the main loop. create() builds the core, the stores, the IPP
 * server and the printer monitor. applicationDidFinishLaunching() then sweeps job leftovers,
 * installs the file, power and SIGTERM watches, and starts the service when the preferences say it
 * runs. Catalogue changes arrive through printerListDidChange() and become IPP destinations by
 * difference, through addPrinterWithName() and removePrinterWithName(). A CUPS queue's destination
 * is built on the one-thread builder_ and handed back through the main loop, where the ticket
 * stored per name in pendingBuilds_ decides whether the result is still wanted. Each exit runs
 * through stopService(), which ends the process.
 */
#include "tavrinDaemon/TavrinSystemDaemonAppDelegate.h"

#include <set>

#include "common/ApplicationCore.h"
#include "common/Log.h"
#include "common/Paths.h"
#include "common/PrinterList.h"
#include "common/PrinterListQueueSync.h"
#include "common/TavrinPreferences.h"
#include "common/UserPreferences.h"
#include "common/Version.h"
#include "platform/files/JobWorkFolder.h"
#include "platform/files/OpenedFiles.h"
#include "platform/loop/MainLoop.h"
#include "platform/text/DisplayText.h"
#include "platform/text/Trim.h"
#include "platform/text/Utf8.h"
#include "tavrinDaemon/DaemonLimits.h"
#include "tavrinDaemon/IppJob.h"
#include "tavrinDaemon/IppLocalDestination.h"
#include "tavrinDaemon/IppServer.h"
#include "tavrinDaemon/IppVirtualDestination.h"

namespace tavrin {

namespace {

// The same name is given to ApplicationCore's constructor and to startLogging().
constexpr const char* kProcessName = "tavrinProDaemon";

}  // namespace

TavrinSystemDaemonAppDelegate::TavrinSystemDaemonAppDelegate() = default;

TavrinSystemDaemonAppDelegate::~TavrinSystemDaemonAppDelegate() = default;

// Construction has two steps because init() calls shared_from_this(), which needs the object to be
// owned by a shared_ptr already, so it cannot run inside the constructor.
std::shared_ptr<TavrinSystemDaemonAppDelegate> TavrinSystemDaemonAppDelegate::create() {
    std::shared_ptr<TavrinSystemDaemonAppDelegate> delegate(new TavrinSystemDaemonAppDelegate());
    delegate->init();
    return delegate;
}

void TavrinSystemDaemonAppDelegate::init() {
    auto self = shared_from_this();
    // The core receives this delegate, so its callbacks (bundle change, catalogue read again,
    // catalogue watch) come back here.
    core_ = std::make_unique<ApplicationCore>(self, kProcessName);
    tavrinPreferences_ = core_->tavrinPreferences();
    userPreferences_ = core_->userPreferences();
    printerList_ = core_->printerList();
    ippServer_ = std::make_shared<IppServer>(tavrinPreferences_);
    printerMonitor_ = KelmPrinterMonitor::create();
    // The delegate is set before the first sync, so queue removals reported by the monitor reach
    // removePrinterWithName().
    printerMonitor_->setDelegate(std::static_pointer_cast<KelmPrinterMonitorDelegate>(self));
    syncPrinterListWithPrinterMonitor();
}

void TavrinSystemDaemonAppDelegate::applicationDidFinishLaunching() {
    ApplicationCore::startLogging(kProcessName, TLOG_SITE);
    TLOG_INFO("applicationDidFinishLaunching was called");
    // Leftovers are swept before startService() starts the server, so the sweep cannot touch files
    // of a job from this run.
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
    // Stored so that receiveWakeNote() and the next launch see the service as running.
    tavrinPreferences_->setRunning(true);
    ippServer_->start();
    for (const std::string& name : printerList_->getPrinterNames()) {
        TLOG_INFO("Adding printer '{}' into ippServer at startup", name);
        // addPrinterWithName() trims and validates the name and decides whether the printer is
        // served.
        addPrinterWithName(name, printerList_->getPrinterConfigByName(name));
    }
}

void TavrinSystemDaemonAppDelegate::stopService() {
    // Nothing new is taken on; the jobs in flight end and their clients hear how they went, within
    // the service manager's stop time (90 s).
    ippServer_->refuseNewRequests();
    // With no entry left, builtDestination() discards any build result that reaches it.
    pendingBuilds_.clear();  // a destination still being made is never served
    ippServer_->removeAllDestination();
    // When the wait runs out, the server is neither stopped nor shut down; the process still ends
    // with status 0.
    if (!ippServer_->waitForReplies(kRepliesAtExitTime)) {
        TLOG_INFO("Jobs still running after {} s are abandoned", kRepliesAtExitTime.count());
    } else {
        ippServer_->stop();
        ippServer_->shutDown();
    }
    exitProcess(0);
}

void TavrinSystemDaemonAppDelegate::terminationSignals() {
    // The set is bound to the main loop's context, so the handler runs on the main thread like
    // every other change to the delegate.
    signals_ = std::make_unique<boost::asio::signal_set>(platform::MainLoop::shared().context(), SIGTERM);
    // The handler holds only a weak reference and returns on an error, such as the abort asio
    // reports when the set is cancelled or destroyed.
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
    if (platform::JobWorkFolder::removeFromRuntimeFolder()) {
        TLOG_INFO("Removed the job files kept in the runtime folder; job files are now kept on disk");
    }
    const std::string temporaryFolder = IppJob::temporaryFolder();
    // A set, so a folder named by more than one source is swept only once.
    std::set<std::string> folders{Paths::resolve("/tmp"), temporaryFolder,
                                  IppVirtualDestination::saveFolderOf(nullptr)};
    if (const auto jobFolder = platform::JobWorkFolder::privateFolder(temporaryFolder)) {
        folders.insert(*jobFolder);
        // trim() returns how many files it removed; zero skips the log line.
        if (const int removed = platform::OpenedFiles::trim(*jobFolder, DaemonLimits::openedFiles())) {
            TLOG_INFO("Removed the {} oldest opened files from {}, beyond what they may take", removed,
                      *jobFolder);
        }
    }
    for (const std::string& name : printerList_->getPrinterNames()) {
        const auto record = printerList_->getPrinterConfigByName(name);
        // A null record (an entry that is not a printer record) is skipped.
        if (record && record->isSaveToFileType()) {
            folders.insert(IppVirtualDestination::saveFolderOf(record.get()));
        }
    }
    for (const std::string& folder : folders) {
        if (const int removed = platform::JobWorkFolder::sweep(folder); removed > 0) {
            TLOG_INFO("Removed {} unfinished job files from {}", removed, folder);
        }
    }
}

// Any change of the product settings ends the process through stopService().
void TavrinSystemDaemonAppDelegate::preferencesDidChange(TavrinPreferences&) {
    TLOG_INFO("preferences did change... processing... stopping services");
    stopService();
}

void TavrinSystemDaemonAppDelegate::userPreferencesDidChange(UserPreferences&) {}

void TavrinSystemDaemonAppDelegate::sleepNotifications() {
    powerMonitor_ = std::make_unique<platform::PowerMonitor>();
    std::string detail;
    // start() fills detail, which only the noBus case logs.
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
    // A wake restarts the server only while the service is marked running.
    if (tavrinPreferences_->running()) {
        ippServer_->restart();
    }
}

// --- File watching and catalogue synchronisation ---

void TavrinSystemDaemonAppDelegate::startMonitoringFiles() {
    core_->startMonitoringFiles(std::static_pointer_cast<platform::FileWatcherDelegate>(shared_from_this()),
                                TLOG_SITE);
}

void TavrinSystemDaemonAppDelegate::catalogueFileWillBeWatched(const log::Site& site,
                                                               const std::string& path) {
    TLOG_INFO_FOR(site, "Monitoring changes in the printer plist: {}", path);
}

const std::shared_ptr<platform::FileWatcher>& TavrinSystemDaemonAppDelegate::fileMonitor() const {
    return core_->fileMonitor();
}

void TavrinSystemDaemonAppDelegate::exitProcess(int status) {
    KelmPrinterMonitor::stopFollowingSchedulerEvents();  // cupsd keeps no subscription of ours
    ApplicationCore::endProcess(status);
}

void TavrinSystemDaemonAppDelegate::fileWatcherDidReceiveEvent(platform::FileWatcher&,
                                                               const std::string& kind,
                                                               const std::string& path) {
    // Every watcher event is passed to the core, tagged with this call site for its log lines.
    core_->dispatchFileEvent(kind, path, TLOG_SITE);
}

void TavrinSystemDaemonAppDelegate::applicationBundleDidChange() {
    stopService();  // as SIGTERM: the job in flight is finished and every advertisement withdrawn
}

void TavrinSystemDaemonAppDelegate::printerListWasReadAgain() {
    syncPrinterListWithPrinterMonitor();
}

void TavrinSystemDaemonAppDelegate::addPrinterWithName(const std::string& name,
                                                       const std::shared_ptr<PrinterConfig>& printerConfig) {
    // The trimmed name is the key in the catalogue and in the server, for example " Office "
    // becomes "Office", while the record was looked up by the caller with the untrimmed name.
    const std::string printerName(platform::trimWhitespace(name));
    if (!printerConfig) {
        TLOG_INFO("Skipping printer '{}': its catalogue entry is not a printer record", printerName);
        return;
    }
    if (!platform::Utf8::isValid(printerName)) {
        // Bonjour names are UTF-8, and the layers below refuse anything else.
        TLOG_INFO("Skipping printer '{}': its name is not valid UTF-8", platform::displayText(printerName));
        return;
    }
    TLOG_INFO("Adding printer with printerConfig class: {} to printer list", "PrinterConfig");
    // The printer is entered even when it is not shared, so the catalogue in memory lists it
    // either way.
    printerList_->addPrinterToList(printerName, *printerConfig);
    TLOG_INFO("Printer {} added to printer list", printerName);
    if (printerConfig->isSharingEnabled()) {
        serveSharedPrinter(printerName, printerConfig);
    } else {
        // A build still running for this name is abandoned first, so it cannot serve a printer
        // that is no longer shared when it finishes.
        abandonBuild(printerName);
        // The check only decides whether the removal is logged.
        if (ippServer_->hasDestination(printerName)) {
            ippServer_->removeDestination(printerName);
            TLOG_INFO("Removed {} from printer list since it is no longer shared", printerName);
        }
    }
}

void TavrinSystemDaemonAppDelegate::serveSharedPrinter(const std::string& name,
                                                       const std::shared_ptr<PrinterConfig>& printerConfig) {
    // The note every destination advertises.
    const std::string note = fmt::format("tavrin Pro v{}", kProductVersion);
    // Any type other than local or copy gets a virtual destination, made at once. Abandoning an
    // older CUPS build first keeps that build's result from replacing this destination later.
    if (!printerConfig->isLocalPrinterType() && !printerConfig->isCopyPrinterType()) {
        abandonBuild(name);
        ippServer_->replaceDestination(
            IppVirtualDestination::create(name, printerConfig, note, tavrinPreferences_));
        return;
    }
    // A CUPS queue's destination asks CUPS for the queue's PPD, which a silent scheduler may not answer
    // for the whole time-out: it is made on the builder's thread and served from the main loop.
    const std::uint64_t ticket = ++lastTicket_;
    // The parameters are kept so that isServedAs() can compare a changed record against a build
    // that is not finished.
    pendingBuilds_[name] = PendingBuild{ticket, printerConfig->printerParameters()};
    builder_.submit(
        [weakSelf = weak_from_this(), name, printerConfig, note, preferences = tavrinPreferences_, ticket] {
            std::shared_ptr<IppDestination> destination =
                IppLocalDestination::create(name, printerConfig, note, preferences);
            // The result goes back to the main loop, where pendingBuilds_ may be read and changed.
            platform::MainLoop::shared().post([weakSelf, destination = std::move(destination), ticket] {
                if (auto self = weakSelf.lock()) {
                    self->builtDestination(destination, ticket);
                }
            });
        });
}

void TavrinSystemDaemonAppDelegate::builtDestination(const std::shared_ptr<IppDestination>& destination,
                                                     std::uint64_t ticket) {
    // The entry is found by the destination's own name, the trimmed name it was created with.
    const auto pending = pendingBuilds_.find(destination->name());
    if (pending == pendingBuilds_.end() || pending->second.ticket != ticket) {
        return;  // the printer changed or went while its destination was made
    }
    // The entry is erased before serving, so isBuildingDestinations() reports false once the last
    // build has been served.
    pendingBuilds_.erase(pending);
    ippServer_->replaceDestination(destination);
}

void TavrinSystemDaemonAppDelegate::abandonBuild(const std::string& name) {
    pendingBuilds_.erase(name);
}

bool TavrinSystemDaemonAppDelegate::isServedAs(const std::string& name,
                                               const PrinterConfig& printerConfig) const {
    const PrinterConfig::Parameters parameters = printerConfig.printerParameters();
    // A build in progress answers first: its stored parameters are what will be served once it
    // completes.
    if (const auto pending = pendingBuilds_.find(name); pending != pendingBuilds_.end()) {
        return pending->second.parameters == parameters;
    }
    const auto destination = ippServer_->destinationNamed(name);
    // A destination without a record counts as not served as this record, so it is replaced.
    return destination && destination->printerConfig() &&
           destination->printerConfig()->printerParameters() == parameters;
}

void TavrinSystemDaemonAppDelegate::removePrinterWithName(const std::string& name) {
    TLOG_INFO("Printer {} removed", name);
    const std::string printerName(platform::trimWhitespace(name));
    printerList_->removePrinterFromList(printerName);
    abandonBuild(printerName);
    ippServer_->removeDestination(printerName);
}

void TavrinSystemDaemonAppDelegate::syncPrinterListWithPrinterMonitor() {
    // queuesKnown is false until CUPS has been reached. In that case nothing is removed.
    if (!PrinterListQueueSync::removeVanishedQueues(*printerList_, *printerMonitor_).queuesKnown) {
        // CUPS has not been reached since the daemon started: no queue is known to be gone.
        TLOG_INFO("The print queues are not known yet: the catalogue's printers stay");
    }
}

// A new CUPS queue is ignored here; it is served only once the catalogue lists it.
void TavrinSystemDaemonAppDelegate::printerMonitorDidAddPrinterWithName(KelmPrinterMonitor&,
                                                                        const std::string&) {}

void TavrinSystemDaemonAppDelegate::printerMonitorDidRemovePrinterWithName(KelmPrinterMonitor&,
                                                                           const std::string& name) {
    TLOG_INFO("removing printer per printer monitor from printerList: {}", name);
    removePrinterWithName(name);
}

void TavrinSystemDaemonAppDelegate::printerListDidChange(PrinterList&) {
    // The catalogue's printers by trimmed name, as addPrinterWithName() enters them.
    const std::vector<std::string> names = printerList_->getPrinterNames();
    std::set<std::string> listed;
    for (const std::string& name : names) {
        const std::string printerName(platform::trimWhitespace(name));
        // Same conditions as the skips in addPrinterWithName(). An entry without a record or with
        // an invalid name is not listed, so its destination is withdrawn below.
        if (printerList_->getPrinterConfigByName(name) && platform::Utf8::isValid(printerName)) {
            listed.insert(printerName);
        }
    }
    // What went first, so that nothing that went is served while the rest is looked at.
    for (const std::string& name : ippServer_->destinationNames()) {
        if (listed.count(name) == 0) {
            ippServer_->removeDestination(name);
        }
    }
    // Builds for printers no longer listed are forgotten, so their results are discarded.
    std::erase_if(pendingBuilds_, [&](const auto& pending) { return listed.count(pending.first) == 0; });
    for (const std::string& name : names) {
        TLOG_INFO("Adding printer '{}' into ippServer at startup", name);
        const auto record = printerList_->getPrinterConfigByName(name);
        const std::string printerName(platform::trimWhitespace(name));
        // Example: "Office" is shared and served with equal parameters, so only the catalogue
        // entry is refreshed and its destination stays. If its parameters changed or sharing was
        // turned off, addPrinterWithName() replaces or withdraws the destination.
        if (record && record->isSharingEnabled() && listed.count(printerName) > 0 &&
            isServedAs(printerName, *record)) {
            printerList_->addPrinterToList(printerName, *record);
            TLOG_INFO("Printer {} is unchanged: its destination stays", printerName);
            continue;
        }
        addPrinterWithName(name, record);
    }
}

}  // namespace tavrin
