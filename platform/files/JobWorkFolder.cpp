/*
 * Gives each job's document a private work folder next to its destination, so that it can be moved
 * out by one rename. create makes the folder with mkdtemp, the job writes at documentPath, publish
 * or publishInOwnFolder moves the document out, and the destructor removes whatever is left.
 * privateFolder chooses the user's folder for job files, the cache folder first and otherwise a
 * per-process folder in a temporary folder. sweep tells leftovers apart by the prefixes and the
 * process id written into each name.
 */
#include "platform/files/JobWorkFolder.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <filesystem>
#include <map>
#include <mutex>

#include "platform/files/PathName.h"
#include "platform/files/PrivateFolder.h"
#include "platform/files/SafeFile.h"
#include "platform/text/Utf8.h"

namespace tavrin::platform {

namespace {

// The process id in a work folder's name ".tavrin-job-<pid>-XXXXXX", or 0.
pid_t ownerOf(const std::string& name) {
    const std::string prefix = JobWorkFolder::kPrefix;
    if (name.compare(0, prefix.size(), prefix) != 0) {
        return 0;
    }
    const char* begin = name.c_str() + prefix.size();
    const char* end = name.c_str() + name.size();
    pid_t pid = 0;
    const auto [stop, error] = std::from_chars(begin, end, pid);
    // The digits must be followed by '-': ".tavrin-job-123-Ab12Cd" gives 123, while
    // ".tavrin-job-123" and ".tavrin-job-x-Ab12Cd" give 0, which sweep treats as not a work
    // folder.
    if (error != std::errc() || stop == end || *stop != '-' || pid <= 0) {
        return 0;
    }
    return pid;
}

bool isRunning(pid_t pid) {
    // Signal 0 sends nothing and only asks whether the process exists; EPERM means it exists under
    // another user, so it counts as running.
    return ::kill(pid, 0) == 0 || errno == EPERM;
}

// Whether `path` is a folder of this user's closed to everyone else (closed to them now when it was
// not); errno is EPERM when it is another kind of thing or another user's.
bool isOwnPrivateFolder(const std::string& path) {
    const PrivateFolder::Check check = PrivateFolder::check(AT_FDCWD, path, /*close=*/true);
    if (check.verdict != PrivateFolder::Verdict::ok) {
        // check.error is passed on only for an unreadable path; every other failed verdict is
        // reported as EPERM.
        errno = check.verdict == PrivateFolder::Verdict::unreadable ? check.error : EPERM;
        return false;
    }
    return true;
}

// "<cache folder>/tavrin-jobs", made when missing; nothing when there is no usable cache folder or
// something else stands at that name.
std::optional<std::string> cacheJobFolder() {
    const auto cache = PrivateFolder::cacheFolder();
    if (!cache) {
        return std::nullopt;
    }
    const std::string path = PathName::join(*cache, JobWorkFolder::kPrivateFolderName);
    // EEXIST is accepted so that an earlier run's folder is reused; the check that follows rejects
    // a link, a file or another user's folder at that name.
    if ((::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) || !isOwnPrivateFolder(path)) {
        return std::nullopt;
    }
    return path;
}

// The folder this process made in `temporaryFolder` with an unpredictable name, made on first use and
// anew when it has gone.
std::optional<std::string> processJobFolder(const std::string& temporaryFolder) {
    // The mutex guards the map of folders already made, so two threads asking at once get one
    // folder.
    static std::mutex mutex;
    static std::map<std::string, std::string> made;  // by temporary folder
    std::lock_guard lock(mutex);
    std::string& path = made[temporaryFolder];
    // A remembered folder is checked again on each call; if it has vanished or no longer passes, a
    // new one is made below and replaces it in the map.
    if (!path.empty() && isOwnPrivateFolder(path)) {
        return path;
    }
    std::string pattern =
        temporaryFolder + "/" + JobWorkFolder::kPrefix + std::to_string(::getpid()) + "-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr || !isOwnPrivateFolder(pattern)) {
        path.clear();
        return std::nullopt;
    }
    path = pattern;
    return path;
}

bool isExpired(const struct stat& st) {
    const auto made = std::chrono::system_clock::from_time_t(st.st_mtim.tv_sec);
    return made + JobWorkFolder::kOpenedLifetime <= std::chrono::system_clock::now();
}

}  // namespace

JobWorkFolder::JobWorkFolder(std::string folder, std::string path)
    : folder_(std::move(folder)), path_(std::move(path)) {}

std::unique_ptr<JobWorkFolder> JobWorkFolder::create(const std::string& folder) {
    std::string pattern = folder + "/" + kPrefix + std::to_string(::getpid()) + "-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) {  // mode 0700, never an existing name
        return nullptr;
    }
    return std::unique_ptr<JobWorkFolder>(new JobWorkFolder(folder, pattern));
}

JobWorkFolder::~JobWorkFolder() {
    std::error_code ignored;
    // The error_code overload does not throw, so the destructor cannot fail; anything that cannot
    // be removed stays.
    std::filesystem::remove_all(path_, ignored);  // links inside are removed, never followed
}

bool JobWorkFolder::restrictToOwner() const {
    return ::chmod(documentPath().c_str(), 0600) == 0;  // inside our own 0700 folder: no link to follow
}

std::optional<std::string> JobWorkFolder::publish(const std::function<std::string(int)>& nameForAttempt) {
    const std::string document = documentPath();
    // At most 10000 names are tried. Only EEXIST moves on to the next attempt; any other failure
    // ends at once with errno from the move.
    for (int attempt = 1; attempt <= 10000; ++attempt) {
        const std::string target = folder_ + "/" + nameForAttempt(attempt);
        if (SafeFile::moveWithoutReplacing(document, target)) {
            return target;
        }
        if (errno != EEXIST) {
            return std::nullopt;
        }
    }
    errno = EEXIST;
    return std::nullopt;
}

std::optional<std::string> JobWorkFolder::publishInOwnFolder(const std::string& name) {
    std::string folder = folder_ + "/" + kOpenedPrefix + "XXXXXX";
    if (::mkdtemp(folder.data()) == nullptr) {  // mode 0700, never an existing name
        return std::nullopt;
    }
    const std::string target = folder + "/" + name;
    if (::rename(documentPath().c_str(), target.c_str()) != 0) {
        // errno is saved before rmdir, which may overwrite it, so the caller sees why the rename
        // failed; the empty folder goes so that no empty ".tavrin-open-" folder is left.
        const int error = errno;
        ::rmdir(folder.c_str());
        errno = error;
        return std::nullopt;
    }
    return target;
}

void JobWorkFolder::discardOwnFolder(const std::string& publishedPath) {
    const std::filesystem::path folder = std::filesystem::path(publishedPath).parent_path();
    // Only a parent folder with the opened prefix is removed, so a path that did not come from
    // publishInOwnFolder never takes its folder with it.
    if (!folder.filename().string().starts_with(kOpenedPrefix)) {
        return;
    }
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
}

std::optional<std::string> JobWorkFolder::privateFolder(const std::string& temporaryFolder) {
    if (auto cache = cacheJobFolder()) {
        return cache;
    }
    return processJobFolder(temporaryFolder);
}

bool JobWorkFolder::removeFromRuntimeFolder() {
    const auto runtime = PrivateFolder::runtimeFolder();
    if (!runtime) {
        return false;
    }
    const std::string path = PathName::join(*runtime, kPrivateFolderName);
    if (PrivateFolder::check(AT_FDCWD, path, /*close=*/false).verdict != PrivateFolder::Verdict::ok) {
        return false;  // absent, or not ours to remove
    }
    std::error_code error;
    std::filesystem::remove_all(path, error);  // links inside are removed, never followed
    return !error;
}

int JobWorkFolder::sweep(const std::string& folder) {
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) {
        return 0;
    }
    int removed = 0;
    const int fd = ::dirfd(dir);
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        const bool opened = name.starts_with(kOpenedPrefix);
        const pid_t owner = ownerOf(name);
        // Names without either prefix, this process's own work folders and folders whose owner
        // still runs are kept; an opened-file folder always goes on to the checks below.
        if (!opened && (owner == 0 || owner == ::getpid() || isRunning(owner))) {
            continue;
        }
        struct stat st {};
        // AT_SYMLINK_NOFOLLOW keeps a link bearing such a name from being followed. Only folders
        // of the effective user are removed, and an opened-file folder only once kOpenedLifetime
        // has passed since its modification time.
        if (::fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode) ||
            st.st_uid != ::geteuid() || (opened && !isExpired(st))) {
            continue;
        }
        std::error_code error;
        std::filesystem::remove_all(folder + "/" + name, error);
        if (!error) {
            ++removed;
        }
    }
    ::closedir(dir);
    return removed;
}

std::string JobWorkFolder::fittingName(const std::string& prefix, const std::string& name,
                                       const std::string& suffix) {
    constexpr std::size_t kMaxNameBytes = NAME_MAX;
    const std::size_t fixed = prefix.size() + suffix.size();
    if (fixed + name.size() <= kMaxNameBytes) {
        return prefix + name + suffix;
    }
    // Worked: a 20-byte prefix, the suffix ".pdf" and a 300-byte name give fixed 24 and room 231,
    // so the name is cut to fit 231 bytes; when the prefix and suffix alone reach NAME_MAX, room
    // is 0.
    const std::size_t room = fixed < kMaxNameBytes ? kMaxNameBytes - fixed : 0;
    return prefix + std::string(Utf8::truncate(name, room)) + suffix;  // never inside a sequence
}

}  // namespace tavrin::platform
