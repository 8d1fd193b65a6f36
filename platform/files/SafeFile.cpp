#include "platform/files/SafeFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/files/DescriptorIO.h"

namespace tavrin::platform {

namespace {

// A file we may write into: a regular file of ours with no other name.
bool isOwnPlainFile(int fd) {
    struct stat st {};
    return fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid() && st.st_nlink == 1;
}

}  // namespace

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
