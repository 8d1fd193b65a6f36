#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/process/ChildProcess.h"

namespace tavrin::test {

/// The real status-bar program, started from a private copy of its bundle under a temporary
/// TAVRIN_ROOT and HOME. By default the copy lies where it is delivered, inside a tavrinPro.app
/// (<base>/Applications/tavrinPro.app/Contents/Library/LoginItems/TavrinProStatus.app) whose
/// executable is a stand-in that records each start in <base>/launched; with `insideApplication`
/// false the copy is <base>/Applications/TavrinProStatus.app, outside any other bundle. Its standard
/// error (the log) goes to a file the test reads.
class StatusProcess {
public:
    explicit StatusProcess(bool insideApplication = true);
    ~StatusProcess();
    StatusProcess(const StatusProcess&) = delete;
    StatusProcess& operator=(const StatusProcess&) = delete;

    const std::string& base() const { return base_; }
    const std::string& root() const { return root_; }
    const std::string& home() const { return home_; }
    const std::string& bundle() const { return bundle_; }                        // .../TavrinProStatus.app
    const std::string& applicationBundle() const { return applicationBundle_; }  // .../tavrinPro.app
    std::string settingsFolder() const { return root_ + "/Library/Application Support/tavrinPro"; }
    std::string preferencesPath() const { return settingsFolder() + "/preferences.plist"; }
    std::string printersPath() const { return settingsFolder() + "/printers.plist"; }
    std::string userPreferencesPath() const {
        return home_ + "/Library/Preferences/com.lumabrook.tavrinUserPreferences.plist";
    }
    /// One line per start of the stand-in configuration application: its process id.
    std::string launchedPath() const { return base_ + "/launched"; }

    /// Starts the program with these extra environment variables (QT_QPA_PLATFORM=offscreen unless
    /// they name another platform).
    bool start(const std::vector<std::pair<std::string, std::string>>& env = {});

    bool waitForLog(const std::string& text, int timeoutMs = 20000, size_t occurrences = 1) const;
    size_t countInLog(const std::string& text) const;
    std::string log() const;
    /// Whether the item is shown, as the latest "Enabling status menu" or "Disabling status menu" line
    /// tells (every change of the settings ends with one of them).
    bool itemShownByLog() const;

    std::optional<int> waitForExit(int timeoutMs = 20000);
    bool isRunning() { return process_.isRunning(); }
    pid_t pid() const { return process_.pid(); }
    void terminate() const;

private:
    std::string base_;
    std::string root_;
    std::string home_;
    std::string bundle_;
    std::string applicationBundle_;
    std::string logPath_;
    platform::ChildProcess process_;
};

/// Writes an XML property list in place (the file is truncated and written, as the stores do).
void writePlist(const std::string& path, const std::string& dictionaryBody);

}  // namespace tavrin::test
