#pragma once

#include <boost/asio/signal_set.hpp>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "common/ApplicationCoreDelegate.h"
#include "common/KelmPrinterMonitor.h"
#include "common/PrinterConfig.h"
#include "platform/filewatch/FileWatcher.h"
#include "platform/power/PowerMonitor.h"
#include "platform/threads/ThreadPool.h"

namespace tavrin {

class ApplicationCore;
class IppDestination;
class IppServer;
class PrinterList;
class TavrinPreferences;
class UserPreferences;

/// The print daemon's application delegate: it opens the settings stores and the printer catalogue,
/// creates the IPP server and the printer monitor, sets up logging, watches the three settings files
/// and its enclosing application bundles, follows sleep and wake, and turns the catalogue into the
/// server's destinations. Everything runs on the main thread, except the CUPS look-ups that a CUPS
/// queue's destination needs (its PPD), which run on a thread of the delegate's own, so that a scheduler
/// that does not answer never holds the main loop (SIGTERM, the catalogue, the other printers). One
/// instance per process.
///
/// The process ends only here: with status 0 after a change of the product settings file, SIGTERM or an
/// event on the daemon's or the configuration application's bundle folder, always through
/// stopService() (everything withdrawn first, the job in flight finished).
class TavrinSystemDaemonAppDelegate : public ApplicationCoreDelegate,
                                      public KelmPrinterMonitorDelegate,
                                      public platform::FileWatcherDelegate,
                                      public platform::PowerMonitorDelegate,
                                      public std::enable_shared_from_this<TavrinSystemDaemonAppDelegate> {
public:
    /// How long an exit waits for the jobs in flight: below the service manager's stop time.
    static constexpr std::chrono::seconds kRepliesAtExitTime{80};

    /// Construction: opens the stores (the product settings and the catalogue on their system paths)
    /// and observes them, creates the IPP server (not listening) and the printer monitor, and drops the
    /// LOCAL printers whose CUPS queue is gone from the catalogue in memory.
    static std::shared_ptr<TavrinSystemDaemonAppDelegate> create();
    ~TavrinSystemDaemonAppDelegate() override;

    /// Launch: logging, file watches, sleep and wake, and the service when "running" is set.
    void applicationDidFinishLaunching();

    /// Starts the IPP server and adds every catalogue printer, by sorted name.
    void startService();

    /// Stops taking requests (those not handled yet get 503), withdraws every advertisement, lets the
    /// jobs in flight finish and their replies go out (at most kRepliesAtExitTime), stops the server
    /// and ends the process with status 0.
    [[noreturn]] void stopService();

    /// Follows sleep and wake (PowerMonitor: logind's own announcements, a wake only after a sleep, at
    /// most one wake per PowerMonitor::kWakeInterval). A sleep is only logged; a wake restarts the
    /// server while the service runs.
    void sleepNotifications();
    void receiveSleepNote(const std::string& notificationName) override;
    void receiveWakeNote(const std::string& notificationName) override;

    /// The application core's watches (ApplicationCore::startMonitoringFiles), logged as the daemon's.
    /// The shared settings folder must exist already; the user's "~/Library/Preferences" is made when
    /// missing.
    void startMonitoringFiles();

    /// Enters the printer (name trimmed of blanks and tabs) in the catalogue in memory and gives the
    /// server a new destination for it when shared; takes its destination away when not. A missing
    /// record (a catalogue entry that is no dictionary) and a name that is not valid UTF-8 are skipped
    /// with a log line. A virtual printer's destination is made at once; a CUPS queue's is made off
    /// the main loop and served once made (unless the printer changed or went meanwhile). A destination
    /// of that name already served stays routed until the new one takes its place.
    void addPrinterWithName(const std::string& name, const std::shared_ptr<PrinterConfig>& printerConfig);

    /// Takes the printer out of the catalogue in memory and out of the server.
    void removePrinterWithName(const std::string& name);

    /// Removes what jobs of an earlier run left behind when it was killed (unfinished documents in
    /// "/tmp", in the private folder for job files and in the save folders of the catalogue's
    /// save-to-folder printers), and files opened with applications longer ago than they are kept.
    void sweepJobLeftovers();

    /// Ends the daemon as a write of the product settings does when the service manager asks it to
    /// stop (SIGTERM): stopService().
    void terminationSignals();

    /// Drops from the catalogue in memory every LOCAL printer whose CUPS queue is gone.
    void syncPrinterListWithPrinterMonitor();

    /// Whether a destination for a CUPS queue is still being made (tests).
    bool isBuildingDestinations() const { return !pendingBuilds_.empty(); }

    // Observers and delegates.
    void preferencesDidChange(TavrinPreferences& preferences) override;
    void userPreferencesDidChange(UserPreferences& userPreferences) override;
    /// The catalogue was read again: the server's destinations follow it by difference. A printer that
    /// went (or is no longer shared) is withdrawn, one that came is added, one whose record changed is
    /// replaced, and one whose record is as it was keeps its destination, route and advertisement.
    void printerListDidChange(PrinterList& printerList) override;
    void printerMonitorDidAddPrinterWithName(KelmPrinterMonitor& monitor, const std::string& name) override;
    void printerMonitorDidRemovePrinterWithName(KelmPrinterMonitor& monitor,
                                                const std::string& name) override;
    void fileWatcherDidReceiveEvent(platform::FileWatcher& watcher, const std::string& kind,
                                    const std::string& path) override;
    // ApplicationCoreDelegate: a bundle change ends the daemon as SIGTERM does; a catalogue read
    // again drops the printers whose queue is gone.
    [[noreturn]] void applicationBundleDidChange() override;
    void printerListWasReadAgain() override;
    void catalogueFileWillBeWatched(const log::Site& site, const std::string& path) override;

    const std::shared_ptr<platform::FileWatcher>& fileMonitor() const;
    const std::shared_ptr<TavrinPreferences>& tavrinPreferences() const { return tavrinPreferences_; }
    const std::shared_ptr<UserPreferences>& userPreferences() const { return userPreferences_; }
    const std::shared_ptr<PrinterList>& printerList() const { return printerList_; }
    const std::shared_ptr<KelmPrinterMonitor>& printerMonitor() const { return printerMonitor_; }
    const std::shared_ptr<IppServer>& ippServer() const { return ippServer_; }

    /// Ends the process with `status` after flushing the log.
    [[noreturn]] static void exitProcess(int status);

private:
    // A CUPS queue's destination being made off the main loop, from these record parameters.
    struct PendingBuild {
        std::uint64_t ticket = 0;
        PrinterConfig::Parameters parameters;
    };

    TavrinSystemDaemonAppDelegate();
    void init();
    // Makes the destination of a shared printer and gives it to the server (see addPrinterWithName()).
    void serveSharedPrinter(const std::string& name, const std::shared_ptr<PrinterConfig>& printerConfig);
    // The result of a build made for `ticket`, on the main thread.
    void builtDestination(const std::shared_ptr<IppDestination>& destination, std::uint64_t ticket);
    // Forgets a build in progress for that name: its result will not be served.
    void abandonBuild(const std::string& name);
    // Whether `name` is served, or being made, from a record equal to `printerConfig`.
    bool isServedAs(const std::string& name, const PrinterConfig& printerConfig) const;

    std::unique_ptr<ApplicationCore> core_;
    std::shared_ptr<TavrinPreferences> tavrinPreferences_;
    std::shared_ptr<UserPreferences> userPreferences_;
    std::shared_ptr<PrinterList> printerList_;
    std::shared_ptr<KelmPrinterMonitor> printerMonitor_;
    std::shared_ptr<IppServer> ippServer_;
    std::unique_ptr<platform::PowerMonitor> powerMonitor_;
    std::unique_ptr<boost::asio::signal_set> signals_;
    std::map<std::string, PendingBuild> pendingBuilds_;  // by printer name; main thread
    std::uint64_t lastTicket_ = 0;
    platform::ThreadPool builder_{1};  // last: its thread ends first
};

}  // namespace tavrin
