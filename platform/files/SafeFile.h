#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tavrin::platform {

/// Files in folders that other users share, such as /tmp or the group-writable settings folder, handled
/// without being led elsewhere: a file is never written through a symbolic link, never into a file that
/// another user owns, never into a device, pipe or hard link. Whatever stands at the path and cannot be
/// opened safely is removed and a new file is created in its place.
class SafeFile {
public:
    /// How readRegularFile() ended.
    enum class ReadOutcome { read, missing, symbolicLink, notRegularFile, tooLarge, failed };
    struct Reading {
        ReadOutcome outcome = ReadOutcome::failed;
        std::string contents;  // the whole file when read
        int error = 0;         // errno of a failed open or read (outcome failed)
    };

    /// Reads the regular file at `path` whole, without following a symbolic link and without blocking:
    /// a link, a FIFO, a device or a folder at the path is not read (nor a FIFO or device even opened),
    /// and neither is a file larger than `maxSize` bytes. Missing: nothing at the path, or a part of
    /// the path is no folder.
    static Reading readRegularFile(const std::string& path, std::size_t maxSize);

    /// Makes `data` the whole content of the file at `path` by replacing it: the bytes go to a new file
    /// in the same folder, which is synced and renamed over the path; then the folder is synced. A
    /// reader sees the old file or the new one, never a part. A failure (a full disk, a folder that is
    /// not writable) leaves the old file as it was and no new file behind. Whatever stands at the path
    /// is replaced, never followed or written into: a link is replaced by the file, its target left
    /// alone. The new file takes the permission bits and the group of a regular file that stood at the
    /// path (and its owner when the caller is root); otherwise 0644 less the umask and the group the
    /// folder gives (a setgid folder's own). A regular file the caller could not write is not replaced
    /// (EACCES), as a write in place would fail. A new file that replaces a regular file is made
    /// readable by the caller alone and gets its owners and mode before any byte goes in, so no one
    /// can read the new content through a descriptor opened meanwhile. A new file left behind by a writer
    /// that was killed (its process ended, its lock free, a regular file of the caller's) is removed first.
    /// Answers false with errno set.
    static bool replaceContents(const std::string& path, std::string_view data);

    /// Lets a test look at each new file of replaceContents() as soon as it exists, before anything
    /// else is done to it (`hook` is called with its path on the writing thread). An empty function
    /// removes the hook. Not thread-safe: set it before writing.
    static void setNewFileHook(std::function<void(const std::string& temporaryPath)> hook);

    /// Renames `from` to `to` unless something stands at `to` (EEXIST); a link is moved, not followed.
    /// On a file system without an exclusive rename a file is linked to `to` and unlinked from `from`
    /// (a folder then cannot be moved). Answers false with errno set.
    static bool moveWithoutReplacing(const std::string& from, const std::string& to);

    /// Opens `path` for writing, emptied. Answers an open descriptor (close-on-exec), or -1 with errno
    /// set when no file could be opened safely (for instance a folder at the path, a missing folder, or
    /// a foreign file in a sticky folder that cannot be removed).
    static int openForWriting(const std::string& path);

    /// Makes `data` the whole content of the file at `path`, opened as openForWriting() does.
    static bool writeContents(const std::string& path, std::string_view data);

    /// Creates an empty file at `path` when nothing stands there (not even a dangling link); never
    /// writes through a link that someone puts at the path meanwhile (O_EXCL). Answers false only when
    /// nothing stood there and no file could be made.
    static bool createEmptyIfMissing(const std::string& path);

    /// The whole content of a regular file, or nothing when it cannot be read.
    static std::optional<std::string> readContents(const std::string& path);

    /// Copies the file at `from` into the file at `to` (opened as openForWriting() does).
    static bool copyFile(const std::string& from, const std::string& to);
};

}  // namespace tavrin::platform
