/*
 * Starts a bundle's executable as a detached child, and finds or signals this user's running
 * processes by the CFBundleIdentifier of the bundle their executable lies in. launch() builds
 * every argument, environment entry and file action before posix_spawn, then hands the child to a
 * detached reaper thread. runningWithBundleIdentifier() scans /proc, keeping processes of the same
 * user whose resolved executable sits in a matching bundle and, when asked, whose environment
 * agrees with this process on one variable. The functions share no state.
 */
#include "platform/apps/Applications.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/bundle/Bundle.h"
#include "platform/files/PathName.h"

namespace tavrin::platform {

namespace fs = std::filesystem;

namespace {

// The value of `name` in the environment a process was started with (/proc/<pid>/environ), if set.
std::optional<std::string> environmentValue(const fs::path& process, const char* name) {
    std::ifstream in(process / "environ", std::ios::binary);
    const std::string prefix = std::string(name) + "=";
    std::string entry;
    // Entries in environ are separated by NUL bytes, and the first entry with the prefix wins. A
    // file that cannot be opened ends the loop at once, so the answer is nothing.
    while (std::getline(in, entry, '\0')) {
        if (entry.compare(0, prefix.size(), prefix) == 0) {
            return entry.substr(prefix.size());
        }
    }
    return std::nullopt;
}

}  // namespace

bool Applications::launch(const std::string& bundlePath) {
    const std::string bundle = PathName::withoutTrailingSlashes(bundlePath);
    const std::string program = bundle + "/Contents/" + PathName::baseName(bundle);
    // A missing or non-executable program is refused here, before anything is spawned.
    if (::access(program.c_str(), X_OK) != 0) {
        return false;
    }
    // Everything the child needs is made here: between fork and exec in a threaded process nothing
    // may allocate or touch the environment, so posix_spawn does the rest.
    std::vector<std::string> environment;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string_view text(*entry);
        // Both tokens are left out of the child's copy only; this process's own environment is
        // unchanged.
        if (!text.starts_with("DESKTOP_STARTUP_ID=") && !text.starts_with("XDG_ACTIVATION_TOKEN=")) {
            environment.emplace_back(text);
        }
    }
    // These pointers point into the strings of `environment`, which must stay unchanged until
    // posix_spawn returns; the trailing null ends the array.
    std::vector<char*> envp;
    envp.reserve(environment.size() + 1);
    for (auto& entry : environment) {
        envp.push_back(entry.data());
    }
    envp.push_back(nullptr);
    char* const argv[] = {const_cast<char*>(program.c_str()), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    // Every descriptor from 3 upward is closed in the child, whether or not it is marked
    // close-on-exec, so no socket or file of this process is inherited.
    posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);  // nothing of ours but 0-2
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // As a session leader the child leaves this process's group and terminal, so signals sent to
    // that group do not reach it.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
    pid_t child = -1;
    // posix_spawn reports failure through its return value rather than errno.
    const int error = ::posix_spawn(&child, program.c_str(), &actions, &attributes, argv, envp.data());
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0) {
        return false;
    }
    // No caller waits for the program: a thread of its own reaps it when it ends.
    std::thread([child] {
        int status = 0;
        // Retries only on EINTR; any other failure, or the child's end, lets the thread finish.
        while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
    return true;
}

std::vector<pid_t> Applications::runningWithBundleIdentifier(const std::string& identifier,
                                                             const char* sameEnvironment) {
    std::vector<pid_t> found;
    std::optional<std::string> ours;
    if (sameEnvironment) {
        if (const char* value = std::getenv(sameEnvironment)) {
            ours = value;
        }
    }
    const uid_t user = ::getuid();
    std::error_code error;
    // An unreadable /proc or an iteration error stops the scan, and the pids found so far are
    // returned.
    for (fs::directory_iterator it("/proc", error), end; !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().string();
        if (name.empty() || !std::isdigit(static_cast<unsigned char>(name[0]))) {
            continue;
        }
        struct stat info {};
        // The owner of /proc/<pid> is the owner of the process.
        if (::stat(it->path().c_str(), &info) != 0 || info.st_uid != user) {
            continue;
        }
        std::error_code linkError;
        std::string executable = fs::read_symlink(it->path() / "exe", linkError).string();
        if (linkError || executable.empty()) {
            continue;  // a kernel thread, a zombie, or gone meanwhile
        }
        const auto bundle = Bundle::bundleContaining(executable);
        if (bundle && bundle->bundleIdentifier() == identifier &&
            (!sameEnvironment || environmentValue(it->path(), sameEnvironment) == ours)) {
            // The name begins with a digit, so stol reads the pid from it.
            found.push_back(static_cast<pid_t>(std::stol(name)));
        }
    }
    return found;
}

bool Applications::terminate(pid_t pid) {
    // kill with 0 or a negative pid would signal a whole process group or every process, so only
    // positive pids are accepted.
    return pid > 0 && ::kill(pid, SIGTERM) == 0;
}

}  // namespace tavrin::platform
