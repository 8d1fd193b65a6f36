/*
 * Binds the system daemon's three settings stores (daemon preferences, user preferences and the
 * printer catalogue) to one delegate. The constructor registers the delegate as an observer of
 * each store. writeMissingFiles fills in absent backing files, and startMonitoringFiles creates
 * them empty and hands them, along with the enclosing bundles, to a FileWatcher. dispatchFileEvent
 * then matches each event's base name to a store and rereads it. The catalogue reread is retried
 * on a timer while the file is caught mid-rewrite.
 */
#include "common/ApplicationCore.h"

#include <cstdlib>
#include <filesystem>

#include "common/ApplicationCoreDelegate.h"
#include "common/Paths.h"
#include "common/PrinterList.h"
#include "common/TavrinPreferences.h"
#include "common/UserPreferences.h"
#include "platform/bundle/Bundle.h"
#include "platform/files/PathName.h"
#include "platform/files/SafeFile.h"
#include "platform/loop/MainLoop.h"

namespace tavrin {

namespace {

// Anything at the path, a dangling link included: only a missing file is written or created.
bool fileExists(const std::string& path) {
    std::error_code error;
    // A status that cannot be read gives a none status, which exists treats as missing.
    return std::filesystem::exists(std::filesystem::symlink_status(path, error));
}

// "~/Library/Preferences" does not exist in a fresh home.
void makeFolderOf(const std::string& path) {
    std::error_code ignored;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ignored);
}

void createEmptyFileWhenMissing(const std::string& path) {
    if (!platform::SafeFile::createEmptyIfMissing(path)) {
        TCONSOLE("Error creating empty file: {}", path);
    }
}

}  // namespace

ApplicationCore::ApplicationCore(const std::shared_ptr<ApplicationCoreDelegate>& delegate,
                                 std::string bundleName)
    : delegate_(delegate), bundleName_(std::move(bundleName)) {
    // These are the shared system-daemon instances, so the delegate's observer registration
    // outlives this object unless removed elsewhere.
    tavrinPreferences_ = TavrinPreferences::sharedInstanceForSystemDaemon();
    tavrinPreferences_->addObserver(delegate);
    userPreferences_ = UserPreferences::sharedInstance();
    userPreferences_->addObserver(delegate);
    printerList_ = PrinterList::sharedInstanceForSystemDaemon();
    printerList_->addObserver(delegate);
}

ApplicationCore::~ApplicationCore() = default;

// Only the daemon preferences are reset in memory, and the printer catalogue file is left in
// place. A backing file that is already gone is not an error.
void ApplicationCore::resetSettings() {
    tavrinPreferences_->resetPreferences();
    std::error_code ignored;
    std::filesystem::remove(tavrinPreferences_->backingStoreFilename(), ignored);
    std::filesystem::remove(userPreferences_->backingStoreFilename(), ignored);
}

// Each file is written only when absent. The user preferences folder is made first because a fresh
// home may lack it.
void ApplicationCore::writeMissingFiles() {
    if (!fileExists(tavrinPreferences_->backingStoreFilename())) {
        tavrinPreferences_->writePreferences();
    }
    if (!fileExists(userPreferences_->backingStoreFilename())) {
        makeFolderOf(userPreferences_->backingStoreFilename());
        userPreferences_->writePreferences();
    }
    writeCatalogueWhenMissing();
}

void ApplicationCore::writeCatalogueWhenMissing() {
    if (!fileExists(printerList_->path())) {
        printerList_->writePrinterList();
    }
}

// std::_Exit runs no atexit handlers or static destructors, so the log is shut down by hand first.
void ApplicationCore::endProcess(int status) {
    log::shutDown();
    std::_Exit(status);
}

void ApplicationCore::startLogging(const char* processName, const log::Site& site) {
    log::setUp(processName);
    TLOG_INFO_FOR(site, "log file: {}",
                  Paths::resolve(fmt::format("~/Library/Logs/{}/{}.log", processName, processName)));
}

void ApplicationCore::startMonitoringFiles(const std::shared_ptr<platform::FileWatcherDelegate>& listener,
                                           const log::Site& site) {
    fileMonitor_ = platform::FileWatcher::create();
    // With no watcher, no file is created or watched and fileMonitor_ stays null.
    if (!fileMonitor_) {
        TCONSOLE("Error creating the file watcher: settings changes are not followed");
        return;
    }
    fileMonitor_->setDelegate(listener);

    const std::string preferencesPath = tavrinPreferences_->backingStoreFilename();
    TLOG_INFO_FOR(site, "Monitoring changes in the tavrin plist: {}", preferencesPath);
    // Each file is made to exist before addFileByName so that the watcher has something to attach
    // to.
    createEmptyFileWhenMissing(preferencesPath);
    fileMonitor_->addFileByName(preferencesPath);

    const std::string userPreferencesPath = userPreferences_->backingStoreFilename();
    // "prefences" is the line as operators know it: keep the spelling.
    TLOG_INFO_FOR(site, "Monitoring changes in the user prefences plist: {}", userPreferencesPath);
    makeFolderOf(userPreferencesPath);  // so that the file can be watched
    createEmptyFileWhenMissing(userPreferencesPath);
    fileMonitor_->addFileByName(userPreferencesPath);

    const std::string printersPath = printerList_->path();
    TLOG_INFO_FOR(site, "Monitoring changes in printer plist: {}", printersPath);
    createEmptyFileWhenMissing(printersPath);
    // The delegate hears of the catalogue path before the watch on it starts.
    if (auto delegate = delegate_.lock()) {
        delegate->catalogueFileWillBeWatched(site, printersPath);
    }
    fileMonitor_->addFileByName(printersPath);

    const std::string executablePath = platform::Bundle::invocationPath();
    TLOG_INFO_FOR(site, "Monitoring changes to app's path: {}", executablePath);
    for (const std::string& bundle : platform::Bundle::enclosingBundlePaths(executablePath)) {
        TLOG_INFO_FOR(site, "Monitoring changes to app's path: {}", bundle);
        // All events are asked for on each bundle folder, so a move or rename reaches
        // dispatchFileEvent, which compares base names against bundleName_.
        fileMonitor_->addPath(bundle, platform::FileWatcher::Events::all);
    }
}

void ApplicationCore::dispatchFileEvent(const std::string& kind, const std::string& path,
                                        const log::Site& site) {
    TLOG_INFO_FOR(site, "Received notification about path: {} with notification of: {}", path, kind);
    const auto delegate = delegate_.lock();
    const std::string baseName = platform::PathName::baseName(path);
    // Matching is by base name only, and this test sits outside the chain below. So a bundle event
    // also ends in the "not recognized" log, unless a store file shares that name.
    if (baseName == bundleName_ || baseName == kConfigurationBundleName) {
        TLOG_INFO_FOR(site, "Exiting app due to app being moved");
        if (delegate) {
            delegate->applicationBundleDidChange();
        }
    }
    if (baseName == platform::PathName::baseName(tavrinPreferences_->backingStoreFilename())) {
        TLOG_INFO_FOR(site, "preferences file ({}) was updated", baseName);
        tavrinPreferences_->readPreferencesIfChanged();
    } else if (baseName == platform::PathName::baseName(userPreferences_->backingStoreFilename())) {
        TLOG_INFO_FOR(site, "preferences file ({}) was updated", baseName);
        userPreferences_->readPreferencesIfChanged();
    } else if (baseName == platform::PathName::baseName(printerList_->path())) {
        TLOG_INFO_FOR(site, "printer file ({}) was updated", baseName);
        readCatalogueAgain(site);
    } else {
        TLOG_INFO_FOR(site, "File notification was not recognized: {}", baseName);
    }
}

void ApplicationCore::readCatalogueAgain(const log::Site& site) {
    CatalogueRetry& retry = *catalogueRetry_;
    // While retries remain, the store is asked to hold back a torn rewrite rather than take it.
    const bool read = printerList_->readPrinterListIfChanged(/*holdTornRewrite=*/retry.left > 0);
    if (printerList_->file().caughtMidRewrite()) {
        // pending keeps at most one timer in flight. Events that arrive while it waits only
        // return, and the timer's own call reads the file.
        if (!retry.pending) {
            --retry.left;
            retry.pending = true;
            TLOG_INFO_FOR(site, "printer file ({}) cannot be read whole yet: looking again in {} ms",
                          platform::PathName::baseName(printerList_->path()), kCatalogueRetryDelay.count());
            platform::MainLoop::shared().postAfter(
                kCatalogueRetryDelay,
                [this, site, weakRetry = std::weak_ptr<CatalogueRetry>(catalogueRetry_)] {
                    const auto alive = weakRetry.lock();
                    if (!alive) {
                        return;
                    }
                    alive->pending = false;
                    readCatalogueAgain(site);
                });
        }
        return;
    }
    // Reached when the file was not caught mid-rewrite, and it restores the full retry budget for
    // the next rewrite.
    retry.left = kCatalogueRetries;
    // The delegate is told only when the store reports that it actually read a changed file.
    if (read) {
        if (const auto delegate = delegate_.lock()) {
            delegate->printerListWasReadAgain();
        }
    }
}

}  // namespace tavrin
