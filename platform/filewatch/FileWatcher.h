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
/// loop. A watch made with addPath() follows the file or folder that exists when it is added (inotify
/// watches the inode): once that file is deleted, or replaced by another file under the same name, it
/// is no longer followed. A watch made with addFileByName() follows a name in its folder instead, so a
/// file replaced whole by a rename goes on being followed. A path that cannot be opened is silently
/// not watched.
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

    /// Follows the file at `path` by its name, through a watch on its folder: reports "write" on `path`
    /// whenever a file of that name is closed after writing, created, renamed into place (a whole-file
    /// replacement), renamed away or deleted, and when the kernel's event queue overflowed (an event of
    /// the file may be among those lost). The file need not exist. Answers false (and watches nothing)
    /// when the folder cannot be watched. Thread-safe.
    bool addFileByName(const std::string& path);

private:
    struct Watch {
        std::string path;
        Events events;
        std::string name;  // set for a watch by name: the entry of the watched folder it follows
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
