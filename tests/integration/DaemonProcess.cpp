#include "tests/integration/DaemonProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <thread>

#include "tests/support/TestNetwork.h"

extern char** environ;

namespace fs = std::filesystem;

namespace tavrin::test {

namespace {
bool waitFor(const std::function<bool()>& condition, int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}
}  // namespace

DaemonProcess::DaemonProcess(bool withSettingsFolder) {
    char pattern[] = "/tmp/tavrin-daemon-XXXXXX";
    base_ = mkdtemp(pattern);
    fs::permissions(base_, fs::perms(0755));
    root_ = base_ + "/root";
    home_ = base_ + "/home";
    fs::create_directories(root_);
    fs::create_directories(home_);
    fs::create_directories(root_ + "/tmp");  // the daemon's "/tmp" lies below its root too
    fs::permissions(root_ + "/tmp", fs::perms(01777));
    if (withSettingsFolder) {
        fs::create_directories(settingsFolder());
    }
    bundle_ = base_ + "/Applications/tavrinProDaemon.app";
    fs::create_directories(base_ + "/Applications");
    fs::copy(std::string(TAVRIN_BUNDLE_DIR) + "/tavrinProDaemon.app", bundle_, fs::copy_options::recursive);
    logPath_ = base_ + "/daemon.log";
}

DaemonProcess::~DaemonProcess() {
    if (pid_ > 0 && !exited_) {
        kill(pid_, SIGTERM);
        if (!waitForExit(3000) && !exited_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    std::error_code ignored;
    fs::remove_all(base_, ignored);
}

bool DaemonProcess::start(const TestNetwork& net,
                          const std::vector<std::pair<std::string, std::string>>& env) {
    std::map<std::string, std::string> variables;
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        const auto eq = entry.find('=');
        if (eq != std::string::npos) {
            variables[entry.substr(0, eq)] = entry.substr(eq + 1);
        }
    }
    variables["TAVRIN_ROOT"] = root_;
    variables["HOME"] = home_;
    for (const auto& [name, value] : net.environment()) {
        variables[name] = value;
    }
    for (const auto& [name, value] : env) {
        variables[name] = value;
    }
    std::vector<std::string> envStrings;
    for (const auto& [name, value] : variables) {
        envStrings.push_back(name + "=" + value);
    }
    std::vector<char*> envp;
    for (auto& s : envStrings) {
        envp.push_back(s.data());
    }
    envp.push_back(nullptr);

    std::vector<std::string> args{TestNetwork::scriptPath(), "exec", net.directory(),
                                  bundle_ + "/Contents/tavrinProDaemon"};
    std::vector<char*> argv;
    for (auto& a : args) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, logPath_.c_str(), O_WRONLY | O_CREAT | O_APPEND,
                                     0644);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    const int rc = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    exited_ = false;
    return rc == 0;
}

std::string DaemonProcess::log() const {
    std::ifstream in(logPath_);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

size_t DaemonProcess::countInLog(const std::string& text) const {
    const std::string all = log();
    size_t count = 0;
    for (size_t at = all.find(text); at != std::string::npos; at = all.find(text, at + text.size())) {
        ++count;
    }
    return count;
}

bool DaemonProcess::waitForLog(const std::string& text, int timeoutMs, size_t occurrences) const {
    return waitFor([&] { return countInLog(text) >= occurrences; }, timeoutMs);
}

std::optional<int> DaemonProcess::waitForPort(int timeoutMs, size_t nth) const {
    static const std::string line = "Caching suggested port for next restart of: ";
    if (!waitForLog(line, timeoutMs, nth)) {
        return std::nullopt;
    }
    const std::string all = log();
    size_t at = std::string::npos;
    for (size_t i = 0, from = 0; i < nth; ++i, from = at + 1) {
        at = all.find(line, from);
    }
    return std::atoi(all.c_str() + at + line.size());
}

std::optional<int> DaemonProcess::waitForExit(int timeoutMs) {
    std::optional<int> result;
    waitFor(
        [&] {
            int status = 0;
            if (exited_ || pid_ <= 0) {
                return true;
            }
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                exited_ = true;
                if (WIFEXITED(status)) {
                    result = WEXITSTATUS(status);
                }
                return true;
            }
            return false;
        },
        timeoutMs);
    return result;
}

bool DaemonProcess::isRunning() {
    if (pid_ <= 0 || exited_) {
        return false;
    }
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
        exited_ = true;
        return false;
    }
    return true;
}

}  // namespace tavrin::test
