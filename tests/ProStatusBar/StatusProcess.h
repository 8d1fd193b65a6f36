#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/process/ChildProcess.h"
#include "tests/support/ProgramUnderTest.h"

namespace tavrin::test {

/// The real status-bar program, started from a private copy of its bundle under a temporary
/// TAVRIN_ROOT and HOME. By default the copy lies where it is delivered, inside a tavrinPro.app
/// (<base>/Applications/tavrinPro.app/Contents/Library/LoginItems/TavrinProStatus.app) whose
/// executable is a stand-in that records each start in <base>/launched; with `insideApplication`
/// false the copy is <base>/Applications/TavrinProStatus.app, outside any other bundle. Its standard
/// error (the log) goes to a file the test reads.
class StatusProcess : public ProgramUnderTest {
public:
    explicit StatusProcess(bool insideApplication = true);
    ~StatusProcess();

    const std::string& bundle() const { return bundle_; }                        // .../TavrinProStatus.app
    const std::string& applicationBundle() const { return applicationBundle_; }  // .../tavrinPro.app
    /// One line per start of the stand-in configuration application: its process id.
    std::string launchedPath() const { return base() + "/launched"; }

    /// Starts the program with these extra environment variables (QT_QPA_PLATFORM=offscreen unless
    /// they name another platform).
    bool start(const std::vector<std::pair<std::string, std::string>>& env = {});

    /// Whether the item is shown, as the latest "Enabling status menu" or "Disabling status menu" line
    /// tells (every change of the settings ends with one of them).
    bool itemShownByLog() const;

    std::optional<int> waitForExit(int timeoutMs = 20000);
    bool isRunning() { return process_.isRunning(); }
    pid_t pid() const { return process_.pid(); }
    void terminate() const;

private:
    std::string bundle_;
    std::string applicationBundle_;
    platform::ChildProcess process_;
};

/// Writes an XML property list in place (the file is truncated and written, as the stores do).
void writePlist(const std::string& path, const std::string& dictionaryBody);

}  // namespace tavrin::test
