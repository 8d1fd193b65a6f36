/*
 * Follows the CUPS print queues and tells a delegate which queue names appeared or vanished.
 * Changes are noticed through a file watch on the CUPS configuration folder and its "ppd"
 * subfolder and, in the one-argument create, through scheduler events. Each change ends in
 * notificationArrived, which lists the queues either at once or on a one-thread pool, with the
 * result posted back to the main loop. applySnapshot compares the new list with the one held under
 * the mutex and reports the difference. Only one look-up runs at a time, and a change that arrives
 * during one asks for another.
 */
#include "common/KelmPrinterMonitor.h"

#include <algorithm>
#include <cstdlib>
#include <utility>

#include "common/Log.h"
#include "platform/loop/MainLoop.h"
#include "platform/printing/PrintQueues.h"

namespace tavrin {

namespace {
bool contains(const std::vector<std::string>& names, const std::string& name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}
}  // namespace

std::shared_ptr<KelmPrinterMonitor> KelmPrinterMonitor::create() {
    // The pool is set only after the inner create, so the first listing made there runs at once on
    // this thread.
    auto monitor = create(cupsConfigurationFolder(), &platform::PrintQueues::queueNames);
    monitor->lookUps_ = std::make_unique<platform::ThreadPool>(1);
    monitor->followSchedulerEvents();
    return monitor;
}

std::shared_ptr<KelmPrinterMonitor> KelmPrinterMonitor::create(const std::string& cupsFolder,
                                                               QueueLister lister) {
    // weak_from_this is empty until a shared_ptr owns the object, so the watch and the first
    // listing come after this line. No delegate is set yet, so the first listing reports nothing:
    // start() reports it later.
    std::shared_ptr<KelmPrinterMonitor> monitor(new KelmPrinterMonitor(std::move(lister)));
    monitor->listenTo(cupsFolder);
    monitor->updatePrinterList();
    return monitor;
}

std::string KelmPrinterMonitor::cupsConfigurationFolder() {
    // An unset or empty variable falls back to the standard folder.
    if (const char* folder = std::getenv("CUPS_SERVERROOT"); folder && *folder) {
        return folder;
    }
    return "/etc/cups";
}

KelmPrinterMonitor::KelmPrinterMonitor(QueueLister lister) : lister_(std::move(lister)) {}

void KelmPrinterMonitor::listenTo(const std::string& cupsFolder) {
    watcher_ = platform::FileWatcher::create();
    if (!watcher_) {
        TLOG_ERROR("Cannot watch the CUPS configuration folder: print queue changes are not followed");
        return;
    }
    watcher_->setDelegate(weak_from_this());
    // cupsd saves "printers.conf" by renaming a new file into place, and makes or deletes a queue's PPD
    // in "ppd" at once: both are entry changes of these folders.
    if (!watcher_->addPath(cupsFolder, platform::FileWatcher::Events::all)) {
        TLOG_ERROR("Cannot watch the CUPS configuration folder {}: print queue changes are not followed",
                   cupsFolder);
    }
    ppdFolder_ = cupsFolder + "/ppd";
    // The folder may not exist yet; the result is kept so that fileWatcherDidReceiveEvent can try
    // again.
    ppdWatched_ = watcher_->addPath(ppdFolder_, platform::FileWatcher::Events::all);
}

void KelmPrinterMonitor::followSchedulerEvents() {
    // The events arrive on a thread of their own; every report is made on the main thread. The main loop
    // exists first, so that it outlives the thread at exit.
    platform::MainLoop::shared();
    std::weak_ptr<KelmPrinterMonitor> weakSelf = weak_from_this();
    // Called on the events thread: it only posts, so each listing starts from the main thread.
    auto changed = [weakSelf] {
        platform::MainLoop::shared().post([weakSelf] {
            if (auto self = weakSelf.lock()) {
                self->notificationArrived();
            }
        });
    };
    auto following = [](bool isFollowing) {
        platform::MainLoop::shared().post([isFollowing] {
            if (isFollowing) {
                TLOG_INFO_IN("followSchedulerEvents",
                             "Following the print queues through CUPS printer events");
            } else {
                TLOG_INFO_IN("followSchedulerEvents",
                             "CUPS printer events cannot be followed: the print queues are followed through "
                             "the CUPS configuration folder");
            }
        });
    };
    schedulerEvents_ = std::make_unique<platform::PrintQueueEvents>(changed, following);
    schedulerEvents_->start();
}

void KelmPrinterMonitor::stopFollowingSchedulerEvents() {
    platform::PrintQueueEvents::stopAll();
}

bool KelmPrinterMonitor::followsSchedulerEvents() const {
    // Following counts only once the subscription has a nonzero id.
    return schedulerEvents_ && schedulerEvents_->subscriptionId() != 0;
}

void KelmPrinterMonitor::setDelegate(std::weak_ptr<KelmPrinterMonitorDelegate> delegate) {
    delegate_ = std::move(delegate);
}

void KelmPrinterMonitor::start() {
    TLOG_INFO("Starting printer monitor");
    auto self = shared_from_this();  // keeps the monitor alive until the report has run
    platform::MainLoop::shared().post([self] {
        // The list is read when the task runs on the main loop, not when start() is called.
        for (const std::string& name : self->discoveredPrinterList()) {
            if (auto delegate = self->delegate_.lock()) {
                delegate->printerMonitorDidAddPrinterWithName(*self, name);
            }
        }
    });
}

void KelmPrinterMonitor::updatePrinterList() {
    applySnapshot(lister_());
}

void KelmPrinterMonitor::applySnapshot(std::optional<std::vector<std::string>> listed) {
    // The list and queuesKnown_ stay as they were, so losing CUPS does not report every queue as
    // removed.
    if (!listed) {
        TLOG_INFO("CUPS cannot be reached: the print queues known last stand");
        return;
    }
    std::vector<std::string> current = std::move(*listed);
    std::vector<std::string> previous;
    {
        std::lock_guard lock(mutex_);
        previous = std::move(discoveredPrinterList_);
        discoveredPrinterList_ = current;
        queuesKnown_ = true;
    }
    for (const std::string& name : current) {
        if (!contains(previous, name)) {
            if (auto delegate = delegate_.lock()) {
                delegate->printerMonitorDidAddPrinterWithName(*this, name);
            }
        }
    }
    for (const std::string& name : previous) {
        if (!contains(current, name)) {
            if (auto delegate = delegate_.lock()) {
                delegate->printerMonitorDidRemovePrinterWithName(*this, name);
            }
        }
    }
}

void KelmPrinterMonitor::notificationArrived() {
    // Without a pool (two-argument create) the listing runs at once on the caller's thread.
    if (!lookUps_) {
        updatePrinterList();
        return;
    }
    if (lookingUp_) {
        lookAgain_ = true;  // the snapshot under way may have been taken before this change
        return;
    }
    lookingUp_ = true;
    // The lister is copied into the task so the pool thread never touches the monitor; a monitor
    // gone by the time the result arrives simply drops it.
    lookUps_->submit([weakSelf = weak_from_this(), lister = lister_] {
        auto listed = lister();
        platform::MainLoop::shared().post([weakSelf, listed = std::move(listed)]() mutable {
            if (auto self = weakSelf.lock()) {
                self->lookedUp(std::move(listed));
            }
        });
    });
}

void KelmPrinterMonitor::lookedUp(std::optional<std::vector<std::string>> listed) {
    // The flag is cleared before the snapshot is applied, so the extra look-up requested below can
    // start.
    lookingUp_ = false;
    applySnapshot(std::move(listed));
    if (std::exchange(lookAgain_, false)) {
        notificationArrived();
    }
}

bool KelmPrinterMonitor::queuesKnown() const {
    std::lock_guard lock(mutex_);
    return queuesKnown_;
}

std::vector<std::string> KelmPrinterMonitor::discoveredPrinterList() const {
    std::lock_guard lock(mutex_);
    return discoveredPrinterList_;
}

void KelmPrinterMonitor::fileWatcherDidReceiveEvent(platform::FileWatcher& watcher, const std::string&,
                                                    const std::string&) {
    if (!ppdWatched_) {  // cupsd makes the folder with its first queue
        ppdWatched_ = watcher.addPath(ppdFolder_, platform::FileWatcher::Events::all);
    }
    // Any event, whatever its kind or path, leads to a fresh listing.
    notificationArrived();
}

}  // namespace tavrin
