/*
 * Bounds the folders of files handed to other programs by count, by bytes and by free disk space.
 * entriesOf lists this user's ".tavrin-open-" folders oldest first, each with the bytes of its
 * files. removeOldestWhile deletes from the front of that list while the caller's test says too
 * much remains. publish, trim and makeRoom each hold one process-wide mutex, so that counting,
 * removing and handing over form one step for the threads of this process.
 */
#include "platform/files/OpenedFiles.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <mutex>
#include <vector>

#include "platform/files/JobWorkFolder.h"

namespace tavrin::platform {

namespace {

// One opened file's folder, ".tavrin-open-XXXXXX", with the bytes of what it holds.
struct Entry {
    std::string name;
    struct timespec made {};
    std::uint64_t bytes = 0;
};

std::mutex& mutex() {
    static std::mutex shared;
    return shared;
}

// The bytes of the files directly inside the folder `name` of `folder`, never through a link.
std::uint64_t bytesIn(int folderFd, const std::string& name) {
    // O_NOFOLLOW makes a link standing in for the folder fail to open, so its target is never
    // counted; once fdopendir succeeds, the descriptor belongs to the DIR and closedir closes it.
    const int fd = ::openat(folderFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    DIR* dir = fd < 0 ? nullptr : ::fdopendir(fd);
    if (dir == nullptr) {
        if (fd >= 0) {
            ::close(fd);
        }
        return 0;
    }
    std::uint64_t bytes = 0;
    while (const dirent* entry = ::readdir(dir)) {
        struct stat st {};
        // Only regular files count; subfolders and links add nothing.
        if (::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode)) {
            bytes += static_cast<std::uint64_t>(st.st_size);
        }
    }
    ::closedir(dir);
    return bytes;
}

// The opened files' folders of `folder` that this user owns, oldest first.
std::vector<Entry> entriesOf(const std::string& folder) {
    std::vector<Entry> entries;
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) {
        return entries;
    }
    const int fd = ::dirfd(dir);
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        struct stat st {};
        if (!name.starts_with(JobWorkFolder::kOpenedPrefix) ||
            ::fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode) ||
            st.st_uid != ::geteuid()) {
            continue;
        }
        entries.push_back({name, st.st_mtim, bytesIn(fd, name)});
    }
    ::closedir(dir);
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
        if (a.made.tv_sec != b.made.tv_sec) {
            return a.made.tv_sec < b.made.tv_sec;
        }
        // Equal seconds fall back to nanoseconds and then to the name, so every listing gives the
        // same order.
        return a.made.tv_nsec != b.made.tv_nsec ? a.made.tv_nsec < b.made.tv_nsec : a.name < b.name;
    });
    return entries;
}

// Removes the oldest entries while `tooMuch(files left, bytes left)` holds; answers how many went.
int removeOldestWhile(const std::string& folder,
                      const std::function<bool(std::size_t, std::uint64_t)>& tooMuch) {
    std::vector<Entry> entries = entriesOf(folder);
    std::uint64_t bytes = 0;
    for (const Entry& entry : entries) {
        bytes += entry.bytes;
    }
    std::size_t files = entries.size();
    int removed = 0;
    for (const Entry& entry : entries) {
        // The test sees the totals left after the removals so far. In publish, with files bounded
        // at 5 and 5 folders present, 5 + 1 > 5 removes the oldest, then 4 + 1 stops, which leaves
        // room for the new one.
        if (!tooMuch(files, bytes)) {
            break;
        }
        std::error_code error;
        std::filesystem::remove_all(folder + "/" + entry.name, error);  // links inside are not followed
        --files;
        bytes -= entry.bytes;
        ++removed;
    }
    return removed;
}

std::uint64_t freeBytes(const std::string& folder) {
    struct statvfs fs {};
    if (::statvfs(folder.c_str(), &fs) != 0) {
        return UINT64_MAX;  // unknown: nothing is removed on a guess
    }
    // f_bavail counts the blocks open to unprivileged users, in units of f_frsize.
    return static_cast<std::uint64_t>(fs.f_bavail) * fs.f_frsize;
}

}  // namespace

std::optional<std::string> OpenedFiles::publish(JobWorkFolder& work, const std::string& name,
                                                const Bounds& bounds) {
    struct stat st {};
    if (::lstat(work.documentPath().c_str(), &st) != 0) {
        return std::nullopt;
    }
    const auto size = static_cast<std::uint64_t>(st.st_size);
    // A document over the byte bound, or a bound of zero files, could never fit however much is
    // removed, so it fails with EFBIG before anything is deleted.
    if (size > bounds.bytes || bounds.files == 0) {
        errno = EFBIG;
        return std::nullopt;
    }
    // Counting and handing over in one step: two jobs at once never both take the last place.
    std::lock_guard lock(mutex());
    removeOldestWhile(work.folder(), [&](std::size_t files, std::uint64_t bytes) {
        return files + 1 > bounds.files || bytes + size > bounds.bytes;
    });
    return work.publishInOwnFolder(name);
}

int OpenedFiles::trim(const std::string& folder, const Bounds& bounds) {
    std::lock_guard lock(mutex());
    return removeOldestWhile(folder, [&](std::size_t files, std::uint64_t bytes) {
        return files > bounds.files || bytes > bounds.bytes;
    });
}

int OpenedFiles::makeRoom(const std::string& folder, std::uint64_t bytes) {
    // Checked before the lock is taken, so when there is space enough nothing waits and the folder
    // is not listed.
    if (freeBytes(folder) >= bytes) {
        return 0;
    }
    std::lock_guard lock(mutex());
    // Free space is asked of the file system again after each removal rather than worked out from
    // the entry sizes.
    return removeOldestWhile(folder, [&](std::size_t, std::uint64_t) { return freeBytes(folder) < bytes; });
}

OpenedFiles::Usage OpenedFiles::usage(const std::string& folder) {
    Usage usage;
    // Read without the mutex, so a count may be stale while another thread publishes or trims.
    for (const Entry& entry : entriesOf(folder)) {
        ++usage.files;
        usage.bytes += entry.bytes;
    }
    return usage;
}

}  // namespace tavrin::platform
