#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "common/Log.h"
#include "platform/filewatch/FileWatcher.h"

namespace tavrin {

class ApplicationCoreDelegate;
class PrinterList;
class TavrinPreferences;
class UserPreferences;

/// What the three programs (the print daemon, the configuration application, the status item) share
/// around their settings: the three stores, the missing files created empty, the watches on the files
/// and on the enclosing application bundles, and the dispatch of a watch event to the program's
/// ApplicationCoreDelegate. The core writes no log line of its own: every line is written under the
/// call site the program hands in (log::Site), so each keeps the program's location column.
/// One instance per program, on the main thread.
class ApplicationCore {
public:
    /// The message of the alert that ends a reset. "where" is the text as users know it: keep it.
    static constexpr const char* kResetMessage =
        "Settings where removed. PrefPane will now exit. Open Orvel PrefPane to test as if the application "
        "was started for the 1st time.";

    /// The configuration application's bundle name: a change of it ends the other programs too.
    static constexpr const char* kConfigurationBundleName = "tavrinPro";

    /// Opens the program's stores (the product settings and the catalogue on their system paths, the
    /// user settings in the user's home: the process's instances) and makes `delegate` their observer.
    /// `bundleName` is the program's own bundle name without ".app" (its process name); a change of
    /// that bundle or of the configuration application's ends the program.
    ApplicationCore(const std::shared_ptr<ApplicationCoreDelegate>& delegate, std::string bundleName);
    ~ApplicationCore();
    ApplicationCore(const ApplicationCore&) = delete;
    ApplicationCore& operator=(const ApplicationCore&) = delete;

    const std::shared_ptr<TavrinPreferences>& tavrinPreferences() const { return tavrinPreferences_; }
    const std::shared_ptr<UserPreferences>& userPreferences() const { return userPreferences_; }
    const std::shared_ptr<PrinterList>& printerList() const { return printerList_; }
    /// The watcher, once startMonitoringFiles() made one.
    const std::shared_ptr<platform::FileWatcher>& fileMonitor() const { return fileMonitor_; }

    /// The reset of the settings: the product settings drop their standard user defaults
    /// (TavrinPreferences::resetPreferences), then the product and user settings files are removed.
    void resetSettings();

    /// The configuration application's start: each settings file with nothing at its path (not even a
    /// dangling link) is written with the store's values, the defaults; the user's preferences folder
    /// is made first when missing.
    void writeMissingFiles();
    /// The same for the catalogue alone.
    void writeCatalogueWhenMissing();

    /// Ends the process at once with `status`, the log flushed first. Nothing else is stopped.
    [[noreturn]] static void endProcess(int status);

    /// Sets up logging for `processName` and logs, at `site`, the rolling log file's path.
    static void startLogging(const char* processName, const log::Site& site);

    /// Creates the three settings files when missing (empty; the user's "~/Library/Preferences" too,
    /// which a fresh home lacks) and follows them by name in their folders, then every ".app" folder
    /// on the executable's path for every kind of event. The events go to `listener`, which hands
    /// them to dispatchFileEvent(). A file that cannot be created, or a watcher that cannot be made,
    /// is written to the system console. Lines are logged at `site`.
    void startMonitoringFiles(const std::shared_ptr<platform::FileWatcherDelegate>& listener,
                              const log::Site& site);

    /// One watch event: a change of the program's own bundle or the configuration application's
    /// ends the program (applicationBundleDidChange); a settings file is read again when its content
    /// changed; anything else is logged as not recognised. Lines are logged at `site`.
    /// A catalogue caught half-way through a rewrite in place (emptied or cut) is not taken in at
    /// once: it is read again every kCatalogueRetryDelay on the main loop, and only one that still
    /// cannot be read whole after kCatalogueRetries looks is taken as it is, so that an editor's or a
    /// script's rewrite never withdraws and re-adds its printers.
    void dispatchFileEvent(const std::string& kind, const std::string& path, const log::Site& site);

    static constexpr std::chrono::milliseconds kCatalogueRetryDelay{500};
    static constexpr int kCatalogueRetries = 4;

private:
    struct CatalogueRetry {
        int left = kCatalogueRetries;
        bool pending = false;
    };

    // Reads the catalogue again when it changed, or looks again shortly while it seems half-written.
    void readCatalogueAgain(const log::Site& site);

    std::weak_ptr<ApplicationCoreDelegate> delegate_;
    std::string bundleName_;
    std::shared_ptr<TavrinPreferences> tavrinPreferences_;
    std::shared_ptr<UserPreferences> userPreferences_;
    std::shared_ptr<PrinterList> printerList_;
    std::shared_ptr<platform::FileWatcher> fileMonitor_;
    // Shared with the pending look, which finds it gone once the core is.
    std::shared_ptr<CatalogueRetry> catalogueRetry_ = std::make_shared<CatalogueRetry>();
};

}  // namespace tavrin
