/*
 * Decides whether a folder may hold names that no other user can take or make first. check()
 * judges one folder through a descriptor opened without following links and may close it to
 * others. runtimeFolder() applies check() to $XDG_RUNTIME_DIR without changing its mode.
 * cacheFolder() makes its folder when missing, then checks it more loosely through an open that
 * follows links.
 */
#include "platform/files/PrivateFolder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/files/PathName.h"

namespace tavrin::platform {

PrivateFolder::Check PrivateFolder::check(int at, const std::string& name, bool close) {
    const int fd = ::openat(at, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        // A link, or anything but a folder, fails to open as a folder without following links: what
        // opens is a folder.
        return errno == ENOTDIR || errno == ELOOP ? Check{Verdict::notFolder}
                                                  : Check{Verdict::unreadable, errno};
    }
    struct stat st {};
    Check result;
    if (::fstat(fd, &st) != 0) {
        result = {Verdict::unreadable, errno};
    } else if (st.st_uid != ::geteuid()) {
        result = {Verdict::otherUser};
    } else if ((st.st_mode & 077) != 0 && !(close && ::fchmod(fd, 0700) == 0)) {
        result = {Verdict::openToOthers, 0, st.st_mode & 07777};
    } else {
        result = {Verdict::ok};
    }
    ::close(fd);
    return result;
}

std::optional<std::string> PrivateFolder::cacheFolder() {
    const char* variable = std::getenv("XDG_CACHE_HOME");
    std::string cache = PathName::withoutTrailingSlashes(variable != nullptr ? variable : "");
    if (!cache.starts_with('/')) {
        const char* home = std::getenv("HOME");
        const std::string homeFolder = PathName::withoutTrailingSlashes(home != nullptr ? home : "");
        if (!homeFolder.starts_with('/')) {
            return std::nullopt;
        }
        cache = PathName::join(homeFolder, ".cache");
    }
    ::mkdir(cache.c_str(), 0700);  // made when missing; an error shows in the check below
    const int fd = ::open(cache.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        return std::nullopt;
    }
    struct stat st {};
    // Only the group and other write bits (022) matter here, so a 0755 cache folder passes and a
    // 0775 one does not.
    const bool ours = ::fstat(fd, &st) == 0 && st.st_uid == ::geteuid() && (st.st_mode & 022) == 0;
    ::close(fd);
    return ours ? std::optional(cache) : std::nullopt;
}

std::optional<std::string> PrivateFolder::runtimeFolder() {
    const char* variable = std::getenv("XDG_RUNTIME_DIR");
    std::string runtime = PathName::withoutTrailingSlashes(variable != nullptr ? variable : "");
    // With close false the runtime folder's mode is never changed; an unset or relative value
    // fails before any check is made.
    if (!runtime.starts_with('/') || check(AT_FDCWD, runtime, /*close=*/false).verdict != Verdict::ok) {
        return std::nullopt;
    }
    return runtime;
}

}  // namespace tavrin::platform
