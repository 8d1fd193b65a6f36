#include "platform/files/SafeFile.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <functional>
#include <vector>

#include "platform/files/DescriptorIO.h"
#include "platform/files/PathName.h"

namespace tavrin::platform {

namespace {

// A file we may write into: a regular file of ours with no other name.
bool isOwnPlainFile(int fd) {
    struct stat st {};
    return fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid() && st.st_nlink == 1;
}

// Closes the descriptor, keeping errno as it was.
void closeKeepingErrno(int fd) {
    const int saved = errno;
    ::close(fd);
    errno = saved;
}

std::string folderOf(const std::string& path) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? "/" : path.substr(0, slash);
}

// Temporary names beside `path` are ".<name>.tmp-<writer's pid>-<random>": hidden, never one a watcher
// follows, and telling which process wrote them, so that a later write can recognise a killed
// writer's leftover.
std::string temporaryPrefixFor(const std::string& path) {
    return "." + PathName::lastComponent(path) + ".tmp-";
}

std::string temporaryNameFor(const std::string& path) {
    std::uint64_t random = 0;
    if (getrandom(&random, sizeof random, GRND_NONBLOCK) != sizeof random) {
        static std::uint64_t counter = 0;
        random = (static_cast<std::uint64_t>(getpid()) << 32) ^ ++counter ^
                 static_cast<std::uint64_t>(time(nullptr));
    }
    const auto slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    char suffix[48];
    std::snprintf(suffix, sizeof suffix, "%ld-%016llx", static_cast<long>(getpid()),
                  static_cast<unsigned long long>(random));
    return folder + temporaryPrefixFor(path) + suffix;
}

// The writer's process id in a temporary name's rest ("<pid>-<16 hex digits>"), or 0.
pid_t writerOf(const std::string& rest) {
    const char* end = rest.data() + rest.size();
    pid_t pid = 0;
    const auto [dash, error] = std::from_chars(rest.data(), end, pid);
    if (error != std::errc() || pid <= 0 || dash == end || *dash != '-' || end - (dash + 1) != 16 ||
        !std::all_of(dash + 1, end,
                     [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; })) {
        return 0;
    }
    return pid;
}

// Removes the temporary files that earlier writes of `path` left behind when their writer was killed:
// only regular files of ours with one name, whose writing process has ended and whose lock (held by a
// writer until it is done) is free. A link or anything else is left alone, never followed.
void removeStaleTemporaries(const std::string& path) {
    const std::string folder = folderOf(path);
    const std::string prefix = temporaryPrefixFor(path);
    const int folderFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folderFd < 0) {
        return;
    }
    DIR* entries = ::fdopendir(folderFd);
    if (!entries) {
        ::close(folderFd);
        return;
    }
    std::vector<std::string> stale;
    while (const dirent* entry = ::readdir(entries)) {
        const std::string name = entry->d_name;
        if (name.compare(0, prefix.size(), prefix) != 0) {
            continue;
        }
        const pid_t writer = writerOf(name.substr(prefix.size()));
        if (writer <= 0 || writer == getpid() || ::kill(writer, 0) == 0 || errno != ESRCH) {
            continue;  // not one of ours, or its writer may still be at work
        }
        const int fd =
            ::openat(folderFd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
        if (fd < 0) {
            continue;
        }
        if (isOwnPlainFile(fd) && ::flock(fd, LOCK_EX | LOCK_NB) == 0) {
            stale.push_back(name);
        }
        ::close(fd);
    }
    for (const std::string& name : stale) {
        ::unlinkat(folderFd, name.c_str(), 0);
    }
    ::closedir(entries);
}

std::function<void(const std::string&)>& newFileHook() {
    static std::function<void(const std::string&)> hook;
    return hook;
}

// Gives the new file what the file it replaces had: group (owner too, for root) and permission bits.
// Best effort: a group the caller is no member of stays the folder's.
void takeOverOwners(int fd, const struct stat& old) {
    struct stat now {};
    if (fstat(fd, &now) != 0) {
        return;
    }
    const uid_t owner = geteuid() == 0 ? old.st_uid : static_cast<uid_t>(-1);
    if (owner != static_cast<uid_t>(-1) || old.st_gid != now.st_gid) {
        [[maybe_unused]] const int ignored = fchown(fd, owner, old.st_gid);
    }
}

}  // namespace

SafeFile::Reading SafeFile::readRegularFile(const std::string& path, std::size_t maxSize) {
    Reading reading;
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) {
        reading.error = errno;
        // Nothing there, or a part of the path is no folder: either way no file stands at the path.
        reading.outcome = errno == ENOENT || errno == ENOTDIR ? ReadOutcome::missing : ReadOutcome::failed;
        return reading;
    }
    if (S_ISLNK(info.st_mode)) {
        reading.outcome = ReadOutcome::symbolicLink;
        return reading;
    }
    if (!S_ISREG(info.st_mode)) {
        reading.outcome = ReadOutcome::notRegularFile;
        return reading;
    }
    // Checked again on the open file: something else may have been put at the path meanwhile.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        reading.error = errno;
        reading.outcome = errno == ENOENT  ? ReadOutcome::missing
                          : errno == ELOOP ? ReadOutcome::symbolicLink
                                           : ReadOutcome::failed;
        return reading;
    }
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        reading.error = errno;
        reading.outcome = ReadOutcome::notRegularFile;
        ::close(fd);
        return reading;
    }
    if (static_cast<std::uint64_t>(info.st_size) > maxSize) {
        reading.outcome = ReadOutcome::tooLarge;
        ::close(fd);
        return reading;
    }
    // One byte more than allowed tells a file that grew past the limit since fstat.
    std::string data(static_cast<std::size_t>(info.st_size) + 1, '\0');
    std::size_t done = 0;
    for (;;) {
        if (done == data.size()) {
            if (data.size() > maxSize) {
                reading.outcome = ReadOutcome::tooLarge;
                ::close(fd);
                return reading;
            }
            data.resize(std::min(maxSize + 1, data.size() * 2));
        }
        const ssize_t n = ::read(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            reading.error = errno;
            reading.outcome = ReadOutcome::failed;
            ::close(fd);
            return reading;
        }
        if (n == 0) {
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    ::close(fd);
    data.resize(done);
    reading.contents = std::move(data);
    reading.outcome = ReadOutcome::read;
    return reading;
}

bool SafeFile::replaceContents(const std::string& path, std::string_view data) {
    struct stat old {};
    const bool replacesRegularFile = ::lstat(path.c_str(), &old) == 0 && S_ISREG(old.st_mode);
    if (replacesRegularFile && ::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0) {
        return false;  // errno from faccessat: EACCES, EROFS, ...
    }
    removeStaleTemporaries(path);
    // A file that replaces another is readable by its owner alone until it has the owners and the
    // mode it ends with, so that no one can open it meanwhile and keep it open to read what goes in. A
    // file new at the path has its final mode (and the folder's group) from the start.
    std::string temporary;
    int fd = -1;
    for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
        temporary = temporaryNameFor(path);
        fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                    replacesRegularFile ? 0600 : 0644);
        if (fd < 0 && errno != EEXIST) {
            return false;
        }
    }
    if (fd < 0) {
        return false;
    }
    ::flock(fd, LOCK_EX);  // held until closed: tells a later write that this one is still at work
    if (newFileHook()) {
        newFileHook()(temporary);
    }
    bool ok = true;
    if (replacesRegularFile) {
        takeOverOwners(fd, old);
        ok = ::fchmod(fd, old.st_mode & 0777) == 0;
    }
    ok = ok && DescriptorIO::writeAll(fd, data) && ::fsync(fd) == 0;
    if (!ok) {
        closeKeepingErrno(fd);
    } else {
        ok = ::close(fd) == 0;
    }
    if (ok) {
        ok = ::rename(temporary.c_str(), path.c_str()) == 0;
    }
    if (!ok) {
        const int saved = errno;
        ::unlink(temporary.c_str());
        errno = saved;
        return false;
    }
    // The rename itself reaches the disk with the folder. Some file systems cannot sync a folder; the
    // file is in place either way.
    const int folder = ::open(folderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder >= 0) {
        ::fsync(folder);
        ::close(folder);
    }
    return true;
}

void SafeFile::setNewFileHook(std::function<void(const std::string& temporaryPath)> hook) {
    newFileHook() = std::move(hook);
}

bool SafeFile::moveWithoutReplacing(const std::string& from, const std::string& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
        return true;
    }
    if (errno != EINVAL && errno != ENOSYS) {
        return false;
    }
    // A file system without RENAME_NOREPLACE: a hard link fails on an existing name, then the old name
    // goes.
    if (::link(from.c_str(), to.c_str()) != 0) {
        return false;
    }
    ::unlink(from.c_str());
    return true;
}

int SafeFile::openForWriting(const std::string& path) {
    constexpr int kFlags = O_WRONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK;
    for (int attempt = 0; attempt < 3; ++attempt) {
        int fd = ::open(path.c_str(), kFlags | O_CREAT, 0666);
        if (fd >= 0 && isOwnPlainFile(fd)) {
            if (ftruncate(fd, 0) != 0) {
                const int saved = errno;
                ::close(fd);
                errno = saved;
                return -1;
            }
            fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
            return fd;
        }
        if (fd >= 0) {
            ::close(fd);
        } else if (errno != ELOOP && errno != ENXIO && errno != EACCES && errno != EPERM) {
            return -1;  // a missing folder, a folder at the path, ...
        }
        // Something that must not be written into stands at the path: replace it by a new file.
        if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
            return -1;
        }
        fd = ::open(path.c_str(), kFlags | O_CREAT | O_EXCL, 0666);
        if (fd >= 0) {
            fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
            return fd;
        }
        if (errno != EEXIST) {
            return -1;
        }
        // Someone created the name again in between: look once more.
    }
    errno = EEXIST;
    return -1;
}

bool SafeFile::writeContents(const std::string& path, std::string_view data) {
    const int fd = openForWriting(path);
    if (fd < 0) {
        return false;
    }
    const bool ok = DescriptorIO::writeAll(fd, data);
    return ::close(fd) == 0 && ok;
}

bool SafeFile::createEmptyIfMissing(const std::string& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) == 0) {
        return true;
    }
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
        return false;
    }
    ::close(fd);
    return true;
}

std::optional<std::string> SafeFile::readContents(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        return std::nullopt;
    }
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return std::nullopt;
    }
    std::string data;
    data.reserve(static_cast<size_t>(st.st_size));
    char buffer[1 << 16];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            ::close(fd);
            return std::nullopt;
        }
        if (n == 0) {
            break;
        }
        data.append(buffer, static_cast<size_t>(n));
    }
    ::close(fd);
    return data;
}

bool SafeFile::copyFile(const std::string& from, const std::string& to) {
    const auto data = readContents(from);
    return data && writeContents(to, *data);
}

}  // namespace tavrin::platform
