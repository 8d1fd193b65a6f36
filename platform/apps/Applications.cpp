#include "platform/apps/Applications.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <string_view>
#include <vector>

#include "platform/bundle/Bundle.h"

namespace tavrin::platform {

namespace fs = std::filesystem;

bool Applications::launch(const std::string& bundlePath) {
    std::string bundle = bundlePath;
    while (bundle.size() > 1 && bundle.back() == '/') {
        bundle.pop_back();
    }
    const std::string program = bundle + "/Contents/" + fs::path(bundle).stem().string();
    if (::access(program.c_str(), X_OK) != 0) {
        return false;
    }
    // A pipe tells whether exec succeeded: it closes on exec, or carries errno.
    int status[2];
    if (::pipe2(status, O_CLOEXEC) != 0) {
        return false;
    }
    char* const argv[] = {const_cast<char*>(program.c_str()), nullptr};
    // The launched application's environment, without this process's start-up notification tokens;
    // made before fork, since the child may only make async-signal-safe calls.
    std::vector<char*> environment;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string_view variable(*entry);
        if (!variable.starts_with("DESKTOP_STARTUP_ID=") && !variable.starts_with("XDG_ACTIVATION_TOKEN=")) {
            environment.push_back(*entry);
        }
    }
    environment.push_back(nullptr);
    const pid_t child = ::fork();
    if (child < 0) {
        ::close(status[0]);
        ::close(status[1]);
        return false;
    }
    if (child == 0) {
        // Only async-signal-safe calls until exec. The grandchild is adopted by init, so nothing here
        // has to reap it.
        ::setsid();
        if (::fork() != 0) {
            ::_exit(0);
        }
        const int null = ::open("/dev/null", O_RDONLY);
        if (null >= 0) {
            ::dup2(null, STDIN_FILENO);
        }
        ::execve(program.c_str(), argv, environment.data());
        const int error = errno;
        ssize_t ignored = ::write(status[1], &error, sizeof error);
        (void)ignored;
        ::_exit(127);
    }
    ::close(status[1]);
    int reaped = 0;
    ::waitpid(child, &reaped, 0);
    int error = 0;
    ssize_t got;
    do {
        got = ::read(status[0], &error, sizeof error);
    } while (got < 0 && errno == EINTR);
    ::close(status[0]);
    return got == 0;
}

std::vector<pid_t> Applications::runningWithBundleIdentifier(const std::string& identifier) {
    std::vector<pid_t> found;
    const uid_t user = ::getuid();
    std::error_code error;
    for (fs::directory_iterator it("/proc", error), end; !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().string();
        if (name.empty() || !std::isdigit(static_cast<unsigned char>(name[0]))) {
            continue;
        }
        struct stat info {};
        if (::stat(it->path().c_str(), &info) != 0 || info.st_uid != user) {
            continue;
        }
        std::error_code linkError;
        std::string executable = fs::read_symlink(it->path() / "exe", linkError).string();
        if (linkError || executable.empty()) {
            continue;  // a kernel thread, a zombie, or gone meanwhile
        }
        const auto bundle = Bundle::bundleContaining(executable);
        if (bundle && bundle->bundleIdentifier() == identifier) {
            found.push_back(static_cast<pid_t>(std::stol(name)));
        }
    }
    return found;
}

bool Applications::terminate(pid_t pid) {
    return pid > 0 && ::kill(pid, SIGTERM) == 0;
}

}  // namespace tavrin::platform
