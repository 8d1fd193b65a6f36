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
    if (error != std::errc() || stop == end || *stop != '-' || pid <= 0) {
        return 0;
    }
    return pid;
}

bool isRunning(pid_t pid) {
    return ::kill(pid, 0) == 0 || errno == EPERM;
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
    std::filesystem::remove_all(path_, ignored);  // links inside are removed, never followed
}

bool JobWorkFolder::restrictToOwner() const {
    return ::chmod(documentPath().c_str(), 0600) == 0;  // inside our own 0700 folder: no link to follow
}

std::optional<std::string> JobWorkFolder::publish(const std::function<std::string(int)>& nameForAttempt,
                                                  bool replace) {
    const std::string document = documentPath();
    for (int attempt = 1; attempt <= 10000; ++attempt) {
        const std::string target = folder_ + "/" + nameForAttempt(attempt);
        if (replace) {
            if (::rename(document.c_str(), target.c_str()) != 0) {
                return std::nullopt;
            }
            return target;
        }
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

std::string JobWorkFolder::userTemporaryFolderPath(const std::string& temporaryFolder) {
    return temporaryFolder + "/tavrin-" + std::to_string(::geteuid());
}

std::optional<std::string> JobWorkFolder::userTemporaryFolder(const std::string& temporaryFolder) {
    const std::string path = userTemporaryFolderPath(temporaryFolder);
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
        return std::nullopt;
    }
    // Whatever stands there is checked without following a link: only our own folder will do.
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        return std::nullopt;
    }
    struct stat st {};
    bool ours = ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid();
    if (ours && (st.st_mode & 077) != 0) {
        ours = ::fchmod(fd, 0700) == 0;
    }
    ::close(fd);
    if (!ours) {
        errno = EPERM;
        return std::nullopt;
    }
    return path;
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
        const pid_t owner = ownerOf(name);
        if (owner == 0 || owner == ::getpid() || isRunning(owner)) {
            continue;
        }
        struct stat st {};
        if (::fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode) ||
            st.st_uid != ::geteuid()) {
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
    const std::size_t room = fixed < kMaxNameBytes ? kMaxNameBytes - fixed : 0;
    return prefix + std::string(Utf8::truncate(name, room)) + suffix;  // never inside a sequence
}

}  // namespace tavrin::platform
