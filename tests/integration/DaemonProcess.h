#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/process/ChildProcess.h"

namespace tavrin::test {

class TestNetwork;

/// The real print daemon, started from a private copy of its bundle (so that touching the bundle ends
/// only this daemon) under a temporary TAVRIN_ROOT and HOME, inside a test network. Its standard error
/// (the log) goes to a file that the test reads.
class DaemonProcess {
public:
    /// Makes the folders and copies the bundle; `withSettingsFolder` makes the shared settings folder.
    explicit DaemonProcess(bool withSettingsFolder = true);
    ~DaemonProcess();
    DaemonProcess(const DaemonProcess&) = delete;
    DaemonProcess& operator=(const DaemonProcess&) = delete;

    const std::string& root() const { return root_; }
    const std::string& home() const { return home_; }
    const std::string& bundle() const { return bundle_; }  // .../tavrinProDaemon.app
    std::string settingsFolder() const { return root_ + "/Library/Application Support/tavrinPro"; }
    std::string preferencesPath() const { return settingsFolder() + "/preferences.plist"; }
    std::string printersPath() const { return settingsFolder() + "/printers.plist"; }
    std::string userPreferencesPath() const {
        return home_ + "/Library/Preferences/com.lumabrook.tavrinUserPreferences.plist";
    }

    /// Starts the daemon inside `net` with these extra environment variables.
    bool start(const TestNetwork& net, const std::vector<std::pair<std::string, std::string>>& env = {});

    /// Starts the daemon as its service manager runs it: started again whenever it ends, until this
    /// object stops the supervisor (which then stops the daemon too). pid() is the supervisor's.
    bool startSupervised(const TestNetwork& net,
                         const std::vector<std::pair<std::string, std::string>>& env = {});

    /// Waits until the log holds `text` at least `occurrences` times; answers whether it does.
    bool waitForLog(const std::string& text, int timeoutMs = 20000, size_t occurrences = 1) const;
    size_t countInLog(const std::string& text) const;
    std::string log() const;

    /// The port of the latest "Caching suggested port" line, waiting for the `nth` such line.
    std::optional<int> waitForPort(int timeoutMs = 30000, size_t nth = 1) const;

    /// Waits for the process to end; its exit status, or nothing (still running, or killed).
    std::optional<int> waitForExit(int timeoutMs = 20000);
    bool isRunning();
    pid_t pid() const { return daemon_.pid(); }

private:
    std::string base_;
    std::string root_;
    std::string home_;
    std::string bundle_;
    std::string logPath_;
    platform::ChildProcess daemon_;
};

}  // namespace tavrin::test
