/*
 * Starts a child with posix_spawnp from an argument list, with optional environment changes and
 * standard-stream redirections, and tracks it in pid_, running_ and status_. reap() is the only
 * caller of waitpid(), and isRunning(), wait(), waitFor() and stop() all go through it. A child is
 * therefore reaped once, and its raw status is kept for exitStatus(). start() refuses while a
 * child runs. stop() sends SIGTERM, allows a grace period, then sends SIGKILL, and the destructor
 * calls it.
 */
#include "platform/process/ChildProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

// The process's own environment: copied and edited when changes are given, otherwise handed to the
// child as is.
extern char** environ;

namespace tavrin::platform {

namespace {

// This process's environment with `changes` applied: an entry of the same name is replaced in place.
std::vector<std::string> environmentWith(const std::vector<std::pair<std::string, std::string>>& changes) {
    std::vector<std::string> entries;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        entries.emplace_back(*entry);
    }
    for (const auto& [name, value] : changes) {
        // The "=" in the prefix keeps the name "PATH" from matching an entry "PATHEXT=...".
        const std::string prefix = name + "=";
        bool replaced = false;
        for (auto& entry : entries) {
            if (entry.compare(0, prefix.size(), prefix) == 0) {
                entry = prefix + value;
                replaced = true;
            }
        }
        // A name absent from the environment is appended at the end.
        if (!replaced) {
            entries.push_back(prefix + value);
        }
    }
    return entries;
}

// The pointers point into the strings' own buffers, so `strings` must outlive them and stay
// unmodified. The trailing nullptr ends the list, as argv and envp require.
std::vector<char*> pointersTo(std::vector<std::string>& strings) {
    std::vector<char*> pointers;
    pointers.reserve(strings.size() + 1);
    for (auto& text : strings) {
        pointers.push_back(text.data());
    }
    pointers.push_back(nullptr);
    return pointers;
}

}  // namespace

ChildProcess::~ChildProcess() {
    stop();
}

int ChildProcess::run(const std::vector<std::string>& args, const Setup& setup) {
    ChildProcess child;
    return child.start(args, setup) ? child.wait() : -1;
}

bool ChildProcess::start(const std::vector<std::string>& args, const Setup& setup) {
    if (args.empty() || isRunning()) {
        return false;
    }
    // A copy, because pointersTo needs mutable buffers and `args` is const.
    std::vector<std::string> argStrings = args;
    const auto argv = pointersTo(argStrings);
    std::vector<std::string> envStrings;
    if (!setup.environment.empty()) {
        envStrings = environmentWith(setup.environment);
    }
    // With no changes this holds only the terminator and goes unused, since the child then gets
    // environ.
    const auto envp = pointersTo(envStrings);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (!setup.input.empty()) {
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, setup.input.c_str(), O_RDONLY, 0);
    }
    if (!setup.output.empty()) {
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, setup.output.c_str(),
                                         O_WRONLY | O_CREAT | (setup.appendOutput ? O_APPEND : O_TRUNC),
                                         0644);
    }
    if (setup.errorToOutput) {
        // Added after the output open, so standard error joins the redirected file and not the
        // original standard output.
        posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    }
    // Only the standard streams: whatever another thread opened without close-on-exec (a library's
    // file, another job's document) stays out of the child.
    posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
    pid_t pid = -1;
    const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(),
                                     setup.environment.empty() ? environ : envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // On failure pid_, running_ and status_ keep describing the earlier child.
    if (spawned != 0) {
        return false;
    }
    pid_ = pid;
    running_ = true;
    // Clears the earlier child's status so exitStatus() cannot report it for this one.
    status_.reset();
    return true;
}

bool ChildProcess::reap(bool block) {
    if (!running_) {
        return true;
    }
    int status = 0;
    pid_t result;
    // Retried when a signal interrupts the wait.
    while ((result = waitpid(pid_, &status, block ? 0 : WNOHANG)) < 0 && errno == EINTR) {
    }
    // Only with WNOHANG: the child exists but has not ended.
    if (result == 0) {
        return false;
    }
    // An error means there is no such child left to wait for: it counts as ended, without a status.
    if (result == pid_) {
        status_ = status;
    }
    running_ = false;
    return true;
}

bool ChildProcess::isRunning() {
    return !reap(false);
}

std::optional<int> ChildProcess::exitStatus() const {
    // A child ended by a signal has no exit status: WIFEXITED is false.
    if (running_ || !status_ || !WIFEXITED(*status_)) {
        return std::nullopt;
    }
    return WEXITSTATUS(*status_);
}

int ChildProcess::wait() {
    reap(true);
    return exitStatus().value_or(-1);
}

std::optional<int> ChildProcess::waitFor(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // Polls every 10 ms and checks at least once, so a zero timeout still reaps a child that has
    // already ended.
    while (!reap(false) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return exitStatus();
}

void ChildProcess::stop(std::chrono::milliseconds grace) {
    if (!isRunning()) {
        return;
    }
    kill(pid_, SIGTERM);
    waitFor(grace);
    // Still running after the grace period (or not reaped by waitFor), so it is killed and reaped
    // with a blocking wait.
    if (running_) {
        kill(pid_, SIGKILL);
        reap(true);
    }
}

}  // namespace tavrin::platform
