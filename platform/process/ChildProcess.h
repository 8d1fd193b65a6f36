#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tavrin::platform {

/// A child process started from an argument list (never through a shell), owned by this object:
/// started, watched, waited for and, if need be, stopped. One child at a time; the object may start a
/// new one once the earlier has ended. A child inherits standard input, output and error only.
class ChildProcess {
public:
    /// The child's environment and standard streams.
    struct Setup {
        /// Entries that replace or join those of this process's environment (later ones win).
        std::vector<std::pair<std::string, std::string>> environment = {};
        /// A file to read standard input from; empty: this process's own standard input.
        std::string input = {};
        /// A file to write standard output to (created with mode 0644, emptied first unless appendOutput);
        /// empty: this process's own standard output.
        std::string output = {};
        bool appendOutput = false;
        /// Standard error goes where standard output goes; otherwise it is this process's own.
        bool errorToOutput = false;
    };

    ChildProcess() = default;
    /// Stops a child that is still running, as stop() does, so that none outlives its owner.
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    /// Runs `args` to its end; answers its exit status, or -1 when it could not start or did not exit
    /// by itself (a signal ended it).
    static int run(const std::vector<std::string>& args, const Setup& setup);
    static int run(const std::vector<std::string>& args) { return run(args, Setup{}); }

    /// Starts `args[0]` (looked up on PATH when it holds no "/") with the arguments `args`. Answers
    /// whether it started; false too when args is empty or this object's earlier child still runs.
    bool start(const std::vector<std::string>& args, const Setup& setup);
    bool start(const std::vector<std::string>& args) { return start(args, Setup{}); }

    /// The latest child's process id (kept after it ended), or -1 before any started.
    pid_t pid() const { return pid_; }

    /// Whether the child has started and not yet ended; an ended child is reaped here.
    bool isRunning();

    /// Waits for the child to end; answers its exit status, or -1 as run() does.
    int wait();

    /// Waits at most `timeout` for the child to end; answers its exit status, or nothing when it still
    /// runs, never started or a signal ended it.
    std::optional<int> waitFor(std::chrono::milliseconds timeout);

    /// Asks a running child to end (SIGTERM), waits at most `grace`, then kills it (SIGKILL) and reaps it.
    void stop(std::chrono::milliseconds grace = std::chrono::seconds(5));

private:
    bool reap(bool block);
    std::optional<int> exitStatus() const;

    pid_t pid_ = -1;
    bool running_ = false;
    std::optional<int> status_;  // as waitpid() reported the end
};

}  // namespace tavrin::platform
