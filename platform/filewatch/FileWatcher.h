#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

namespace tavrin::platform {

class FileWatcher;

/// Receives the watcher's events on the main thread (MainLoop).
class FileWatcherDelegate {
public:
    virtual ~FileWatcherDelegate() = default;

    /// One call per event kind reported on a watched path. `kind` is one of the FileWatcher::kind*
    /// names; `path` is the path exactly as it was given to addPath().
    virtual void fileWatcherDidReceiveEvent(FileWatcher& watcher, const std::string& kind,
                                            const std::string& path) = 0;
};

/// Watches files and folders with inotify on a thread of its own and hands every event to the main
/// loop. A watch follows the file or folder that exists when it is added (inotify watches the inode):
/// once that file is deleted, or replaced by another file under the same name, it is no longer
/// followed. A path that cannot be opened is silently not watched.
///
/// Events on a file: "write" (the file was written; reported when the writer closes it, so that a
/// reader sees the whole content), "attrib" (attributes or link count changed), "rename", "delete",
/// "revoke" (its file system went away). On a folder: the same, where "write" means that an entry was
/// added, removed or renamed inside it, as a write to the folder itself. Events on the entries' own
/// content are not events of the folder.
///
/// Events of one kind on one path that arrive together are reported once. Destroying the watcher
/// stops its thread; events already handed to the main loop are then dropped.
class FileWatcher : public std::enable_shared_from_this<FileWatcher> {
public:
    enum class Events { writes, all };

    static constexpr const char* kindWrite = "write";
    static constexpr const char* kindAttrib = "attrib";
    static constexpr const char* kindRename = "rename";
    static constexpr const char* kindDelete = "delete";
    static constexpr const char* kindRevoke = "revoke";

    /// A watcher with no watches; nullptr when inotify is not available (logged).
    static std::shared_ptr<FileWatcher> create();
    ~FileWatcher();

    FileWatcher(const FileWatcher&) = delete;
    FileWatcher& operator=(const FileWatcher&) = delete;

    /// The delegate is held weakly; a released delegate receives nothing.
    void setDelegate(std::weak_ptr<FileWatcherDelegate> delegate);

    /// Watches `path` for writes only or for every kind of event. Answers false (and watches nothing)
    /// when the path cannot be opened. Thread-safe.
    bool addPath(const std::string& path, Events events);

private:
    struct Watch {
        std::string path;
        Events events;
    };

    FileWatcher(int inotifyFd, int wakeFd);
    void start();
    void runThread();
    void handleBuffer(const char* buffer, long length);
    void deliver(std::string kind, std::string path);

    int inotifyFd_;
    int wakeFd_;
    std::thread thread_;
    std::mutex mutex_;  // guards watches_ and delegate_
    std::unordered_map<int, std::vector<Watch>> watches_;
    std::weak_ptr<FileWatcherDelegate> delegate_;
};

}  // namespace tavrin::platform
