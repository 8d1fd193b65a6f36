/*
 * Watches files and folders through one inotify descriptor, read on a thread of its own, and hands
 * events to the delegate on the main loop. addPath() and addFileByName() store watches in watches_
 * under mutex_, keyed by inotify watch descriptor and several per key, since IN_MASK_ADD merges
 * masks for one inode. The thread reads batches, turns each event into (kind, path) pairs through
 * kindsOf() for every watch of its descriptor, and deliver() posts them. The destructor signals
 * the eventfd so the thread ends before both descriptors close.
 */
#include "platform/filewatch/FileWatcher.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <utility>

#include "platform/diagnostics/Diagnostics.h"
#include "platform/loop/MainLoop.h"

namespace tavrin::platform {

namespace {

constexpr uint32_t kWriteMask = IN_CLOSE_WRITE;
constexpr uint32_t kSelfMask = IN_ATTRIB | IN_MOVE_SELF | IN_DELETE_SELF;
constexpr uint32_t kEntryMask = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO;
// What a watch by name hears of its entry: every way a file under that name gets new content or goes.
constexpr uint32_t kByNameMask = IN_CLOSE_WRITE | kEntryMask;

// The kinds one inotify event stands for, for a watch of the given scope. Events that name an entry
// of a watched folder only count as writes of the folder when they change its list of entries.
std::vector<const char*> kindsOf(const inotify_event& event, FileWatcher::Events events,
                                 const std::string& name) {
    std::vector<const char*> kinds;
    const bool aboutEntry = event.len > 0;
    // A watch by name looks only at events that name its entry; events about the folder itself
    // never reach it.
    if (!name.empty()) {
        if (aboutEntry && (event.mask & kByNameMask) && name == event.name) {
            kinds.push_back(FileWatcher::kindWrite);
        }
        return kinds;
    }
    // For a whole folder, an entry event counts as one write of the folder, and only with
    // Events::all: an IN_CREATE of "x" under a writes-only folder watch yields nothing.
    if (aboutEntry) {
        if (events == FileWatcher::Events::all && (event.mask & kEntryMask)) {
            kinds.push_back(FileWatcher::kindWrite);
        }
        return kinds;
    }
    if (event.mask & kWriteMask) {
        kinds.push_back(FileWatcher::kindWrite);
    }
    if (events == FileWatcher::Events::all) {
        if (event.mask & IN_ATTRIB) {
            kinds.push_back(FileWatcher::kindAttrib);
        }
        if (event.mask & IN_MOVE_SELF) {
            kinds.push_back(FileWatcher::kindRename);
        }
        if (event.mask & IN_DELETE_SELF) {
            kinds.push_back(FileWatcher::kindDelete);
        }
        // No mask asks for IN_UNMOUNT; inotify sends it unasked.
        if (event.mask & IN_UNMOUNT) {
            kinds.push_back(FileWatcher::kindRevoke);
        }
    }
    return kinds;
}

}  // namespace

std::shared_ptr<FileWatcher> FileWatcher::create() {
    const int inotifyFd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (inotifyFd < 0) {
        return nullptr;
    }
    const int wakeFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (wakeFd < 0) {
        close(inotifyFd);
        return nullptr;
    }
    std::shared_ptr<FileWatcher> watcher(new FileWatcher(inotifyFd, wakeFd));
    // The thread starts only once the shared_ptr owns the watcher, so weak_from_this() in
    // deliver() has an owner to refer to.
    watcher->start();
    return watcher;
}

FileWatcher::FileWatcher(int inotifyFd, int wakeFd) : inotifyFd_(inotifyFd), wakeFd_(wakeFd) {}

FileWatcher::~FileWatcher() {
    const uint64_t one = 1;
    // Writing 1 makes the eventfd readable, which the thread's poll takes as the signal to return.
    [[maybe_unused]] auto written = write(wakeFd_, &one, sizeof one);
    if (thread_.joinable()) {
        if (thread_.get_id() == std::this_thread::get_id()) {
            thread_.detach();  // cannot happen today: the thread holds no strong reference
        } else {
            thread_.join();
        }
    }
    // Closed only after the thread has ended, so it never polls a closed descriptor.
    close(inotifyFd_);
    close(wakeFd_);
}

void FileWatcher::start() {
    thread_ = std::thread([this] { runThread(); });
}

void FileWatcher::setDelegate(std::weak_ptr<FileWatcherDelegate> delegate) {
    std::lock_guard lock(mutex_);
    delegate_ = std::move(delegate);
}

bool FileWatcher::addPath(const std::string& path, Events events) {
    uint32_t mask = kWriteMask | IN_MASK_ADD;
    if (events == Events::all) {
        mask |= kSelfMask | kEntryMask;
    }
    std::lock_guard lock(mutex_);
    // Done under the lock, so the thread cannot look up an event of this wd before its Watch is
    // stored.
    const int wd = inotify_add_watch(inotifyFd_, path.c_str(), mask);
    if (wd < 0) {
        return false;
    }
    // Each call appends; a path added twice still reports each kind once per batch, since addOnce
    // folds identical pairs.
    watches_[wd].push_back(Watch{path, events, {}});
    return true;
}

bool FileWatcher::addFileByName(const std::string& path) {
    const auto slash = path.rfind('/');
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    // "/x" watches "/" for "x", "x" watches "." for "x", and "/a/" gives an empty name and fails.
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    if (name.empty()) {
        return false;
    }
    std::lock_guard lock(mutex_);
    const int wd = inotify_add_watch(inotifyFd_, folder.c_str(), kByNameMask | IN_ONLYDIR | IN_MASK_ADD);
    if (wd < 0) {
        return false;
    }
    watches_[wd].push_back(Watch{path, Events::writes, name});
    return true;
}

void FileWatcher::runThread() {
    alignas(inotify_event) char buffer[64 * 1024];
    pollfd fds[2] = {{inotifyFd_, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
    for (;;) {
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            return;
        }
        if (fds[1].revents) {
            return;
        }
        for (;;) {
            const long length = read(inotifyFd_, buffer, sizeof buffer);
            // The descriptor is non-blocking: 0, or -1 with EAGAIN, means the queue is drained and
            // poll waits again.
            if (length <= 0) {
                break;
            }
            try {
                handleBuffer(buffer, length);
            } catch (...) {
                // A batch that cannot be handled (an allocation under memory pressure) is dropped; the
                // watcher goes on with the next one.
                Diagnostics::reportCurrentException("FileWatcher events");
            }
        }
    }
}

void FileWatcher::handleBuffer(const char* buffer, long length) {
    // Collect the (kind, path) pairs of this batch in order, each once: a burst of writes to one file
    // arrives as several identical events, and the delegate wants to hear of it once.
    std::vector<std::pair<std::string, std::string>> batch;
    auto addOnce = [&batch](const char* kind, const std::string& path) {
        for (const auto& [k, p] : batch) {
            if (k == kind && p == path) {
                return;
            }
        }
        batch.emplace_back(kind, path);
    };
    {
        std::lock_guard lock(mutex_);
        // Each record is the header plus event->len bytes of name, so the offset advances by both;
        // a partial header at the end stops the loop.
        for (long offset = 0; offset + static_cast<long>(sizeof(inotify_event)) <= length;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + offset);
            offset += static_cast<long>(sizeof(inotify_event)) + event->len;
            // Events were lost, so every by-name watch reports a write; folder and path watches
            // hear nothing of the overflow.
            if (event->mask & IN_Q_OVERFLOW) {
                for (const auto& [wd, watches] : watches_) {
                    for (const Watch& watch : watches) {
                        if (!watch.name.empty()) {
                            addOnce(kindWrite, watch.path);
                        }
                    }
                }
                continue;
            }
            auto found = watches_.find(event->wd);
            if (found == watches_.end()) {
                continue;
            }
            for (const Watch& watch : found->second) {
                for (const char* kind : kindsOf(*event, watch.events, watch.name)) {
                    addOnce(kind, watch.path);
                }
            }
            // Erased only after its kinds are collected, so the event that ends a watch is still
            // reported for it.
            if (event->mask & IN_IGNORED) {
                watches_.erase(found);  // the inode is gone: the watch ends with it
            }
        }
    }
    for (auto& [kind, path] : batch) {
        deliver(std::move(kind), std::move(path));
    }
}

void FileWatcher::deliver(std::string kind, std::string path) {
    // Only a weak reference travels with the task: a watcher destroyed before the main loop runs
    // it delivers nothing, and the queued task never keeps it alive.
    std::weak_ptr<FileWatcher> weakSelf = weak_from_this();
    MainLoop::shared().post([weakSelf, kind = std::move(kind), path = std::move(path)] {
        auto self = weakSelf.lock();
        if (!self) {
            return;
        }
        std::shared_ptr<FileWatcherDelegate> delegate;
        {
            std::lock_guard lock(self->mutex_);
            // The delegate is copied out under the lock and called without it, so it may call
            // setDelegate() or addPath() from its callback.
            delegate = self->delegate_.lock();
        }
        if (delegate) {
            delegate->fileWatcherDidReceiveEvent(*self, kind, path);
        }
    });
}

}  // namespace tavrin::platform
