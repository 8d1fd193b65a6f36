#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/filewatch/FileWatcher.h"
#include "platform/printing/PrintQueueEvents.h"
#include "platform/threads/ThreadPool.h"

namespace tavrin {

class KelmPrinterMonitor;

/// Told which print queues appeared and which disappeared; called on the main thread.
class KelmPrinterMonitorDelegate {
public:
    virtual ~KelmPrinterMonitorDelegate() = default;
    virtual void printerMonitorDidAddPrinterWithName(KelmPrinterMonitor& monitor,
                                                     const std::string& name) = 0;
    virtual void printerMonitorDidRemovePrinterWithName(KelmPrinterMonitor& monitor,
                                                        const std::string& name) = 0;
};

/// Follows this computer's CUPS queues: it takes a new snapshot of the queue names only when a queue may
/// have come or gone, and reports the differences to one weak delegate, all additions before all
/// removals. It hears of changes from cupsd's own printer events (platform::PrintQueueEvents: a queue
/// added or deleted is known within about a second, with or without a PPD) and from CUPS's
/// configuration folder (a queue's PPD file appears or goes, or the queue list "printers.conf" is saved
/// anew, which cupsd does lazily), the latter standing in while cupsd's events cannot be followed.
/// Lives from its creation until the process ends; create it on the main thread, where every report
/// is made. The monitor of CUPS itself (create()) takes each later snapshot on a thread of its own and
/// reports on the main thread, so that a scheduler that does not answer never holds the main loop.
class KelmPrinterMonitor : public platform::FileWatcherDelegate,
                           public std::enable_shared_from_this<KelmPrinterMonitor> {
public:
    /// The queue names, or nothing when CUPS cannot be reached.
    using QueueLister = std::function<std::optional<std::vector<std::string>>()>;

    /// A monitor of the CUPS queues that libcups reaches, listening to cupsd's printer events and to
    /// cupsConfigurationFolder(), with a first snapshot taken (reported to nobody; it waits for CUPS at
    /// most platform::CupsConnection::timeout()). Every later snapshot is taken off the main loop.
    static std::shared_ptr<KelmPrinterMonitor> create();

    /// A monitor listening to another configuration folder only, with another source of queue names
    /// (tests).
    static std::shared_ptr<KelmPrinterMonitor> create(const std::string& cupsFolder, QueueLister lister);

    /// Stops every monitor of this process following cupsd's events: each listening thread ends and its
    /// subscription is cancelled, so that cupsd keeps none for a process about to end. For exit paths
    /// that end the process without running destructors (std::_Exit); a monitor's destruction does the
    /// same for itself. The configuration folder's watch goes on.
    static void stopFollowingSchedulerEvents();

    /// Whether cupsd's printer events are followed now (a subscription is held).
    bool followsSchedulerEvents() const;

    /// The CUPS scheduler's configuration folder: $CUPS_SERVERROOT (the variable CUPS itself reads), else
    /// "/etc/cups".
    static std::string cupsConfigurationFolder();

    void setDelegate(std::weak_ptr<KelmPrinterMonitorDelegate> delegate);

    /// Logs "Starting printer monitor" and schedules on the main loop one addition report for every
    /// name of discoveredPrinterList() as it is when the task runs; returns before any report.
    void start();

    /// Takes a new snapshot and reports the differences with the previous one. While CUPS cannot be
    /// reached (a restart, an upgrade) the last snapshot stands and nothing is reported: an outage is
    /// not the disappearance of every queue.
    void updatePrinterList();

    /// Whether a snapshot was ever taken (CUPS was reached at least once).
    bool queuesKnown() const;

    /// The handler of every announced change: ignores what changed and takes a new snapshot as
    /// updatePrinterList() does; the monitor of CUPS itself takes it on its own thread and reports once
    /// it is taken (changes announced meanwhile make one more snapshot after it).
    void notificationArrived();

    /// The queue names of the last snapshot, in the order CUPS listed them.
    std::vector<std::string> discoveredPrinterList() const;

    void fileWatcherDidReceiveEvent(platform::FileWatcher& watcher, const std::string& kind,
                                    const std::string& path) override;

private:
    explicit KelmPrinterMonitor(QueueLister lister);
    void listenTo(const std::string& cupsFolder);
    void followSchedulerEvents();
    // Stores a snapshot and reports the differences (see updatePrinterList()).
    void applySnapshot(std::optional<std::vector<std::string>> listed);
    // A snapshot taken on the look-up thread, on the main thread.
    void lookedUp(std::optional<std::vector<std::string>> listed);

    QueueLister lister_;
    std::shared_ptr<platform::FileWatcher> watcher_;
    std::string ppdFolder_;
    bool ppdWatched_ = false;
    mutable std::mutex mutex_;  // discoveredPrinterList is read from any thread
    std::vector<std::string> discoveredPrinterList_;
    bool queuesKnown_ = false;
    std::weak_ptr<KelmPrinterMonitorDelegate> delegate_;
    std::unique_ptr<platform::ThreadPool> lookUps_;  // one thread, for the monitor of CUPS itself
    bool lookingUp_ = false;                         // main thread
    bool lookAgain_ = false;                         // main thread
    std::unique_ptr<platform::PrintQueueEvents> schedulerEvents_;  // last: stopped first
};

}  // namespace tavrin
