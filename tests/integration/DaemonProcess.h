#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/process/ChildProcess.h"
#include "tests/support/ProgramUnderTest.h"

namespace tavrin::test {

class TestNetwork;

/// The real print daemon, started from a private copy of its bundle (so that touching the bundle ends
/// only this daemon) under a temporary TAVRIN_ROOT and HOME, inside a test network. Its standard error
/// (the log) goes to a file that the test reads.
class DaemonProcess : public ProgramUnderTest {
public:
    /// Makes the folders and copies the bundle; `withSettingsFolder` makes the shared settings folder.
    explicit DaemonProcess(bool withSettingsFolder = true);
    ~DaemonProcess();

    const std::string& bundle() const { return bundle_; }  // .../tavrinProDaemon.app

    /// Starts the daemon inside `net` with these extra environment variables.
    bool start(const TestNetwork& net, const std::vector<std::pair<std::string, std::string>>& env = {});

    /// Starts the daemon as its service manager runs it: started again whenever it ends, until this
    /// object stops the supervisor (which then stops the daemon too). pid() is the supervisor's.
    bool startSupervised(const TestNetwork& net,
                         const std::vector<std::pair<std::string, std::string>>& env = {});

    /// From the next start on, the daemon's standard output and error go to `path` (a FIFO, say)
    /// rather than to the log file that log() reads; its log is then read from its log folder only.
    void setOutputPath(const std::string& path) { outputPath_ = path; }

    /// From the next start on, the daemon (or its supervisor) is started through `launcher`, a command
    /// that runs the arguments that follow it (StalledSystemLog::command({}), say), inside the test
    /// network.
    void setLauncher(std::vector<std::string> launcher) { launcher_ = std::move(launcher); }

    /// The port of the latest "Caching suggested port" line, waiting for the `nth` such line.
    std::optional<int> waitForPort(int timeoutMs = 30000, size_t nth = 1) const;

    /// Waits for the process to end; its exit status, or nothing (still running, or killed).
    std::optional<int> waitForExit(int timeoutMs = 20000);
    bool isRunning();
    pid_t pid() const { return daemon_.pid(); }

private:
    std::string bundle_;
    std::string outputPath_;
    std::vector<std::string> launcher_;
    platform::ChildProcess daemon_;
};

}  // namespace tavrin::test
