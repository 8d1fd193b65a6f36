/*
 * Prepares and runs the print daemon for integration tests. The constructor lays out the temporary
 * root, including a world-writable /tmp below it, and copies the bundle. start and startSupervised
 * build one command line: the network script's exec, then any launcher, then the bundle's
 * executable (directly or inside a restart loop), with the environment that daemonSetup builds.
 * waitForPort reads the daemon's port back from its log.
 */
#include "tests/integration/DaemonProcess.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>

#include "tests/support/TestNetwork.h"

namespace fs = std::filesystem;

namespace tavrin::test {

DaemonProcess::DaemonProcess(bool withSettingsFolder) : ProgramUnderTest("tavrin-daemon", "daemon.log") {
    fs::permissions(base(), fs::perms(0755));
    fs::create_directories(root() + "/tmp");  // the daemon's "/tmp" lies below its root too
    // 01777 is world-writable with the sticky bit, the mode of a real /tmp.
    fs::permissions(root() + "/tmp", fs::perms(01777));
    if (withSettingsFolder) {
        fs::create_directories(settingsFolder());
    }
    bundle_ = base() + "/Applications/tavrinProDaemon.app";
    fs::create_directories(base() + "/Applications");
    fs::copy(std::string(TAVRIN_BUNDLE_DIR) + "/tavrinProDaemon.app", bundle_, fs::copy_options::recursive);
}

DaemonProcess::~DaemonProcess() {
    // Gives the daemon 3 seconds to end when the test is done with it.
    daemon_.stop(std::chrono::seconds(3));
}

namespace {

platform::ChildProcess::Setup daemonSetup(const TestNetwork& net, const std::string& root,
                                          const std::string& home, const std::string& logPath,
                                          const std::vector<std::pair<std::string, std::string>>& env) {
    // The daemon's input is /dev/null, and its standard error is merged into its appended output,
    // so the log holds both.
    platform::ChildProcess::Setup setup{.environment = {{"TAVRIN_ROOT", root}, {"HOME", home}},
                                        .input = "/dev/null",
                                        .output = logPath,
                                        .appendOutput = true,
                                        .errorToOutput = true};
    // The test network's variables come first, then the caller's, after TAVRIN_ROOT and HOME.
    for (const auto& entries : {net.environment(), env}) {
        setup.environment.insert(setup.environment.end(), entries.begin(), entries.end());
    }
    return setup;
}

}  // namespace

bool DaemonProcess::start(const TestNetwork& net,
                          const std::vector<std::pair<std::string, std::string>>& env) {
    std::vector<std::string> command{TestNetwork::scriptPath(), "exec", net.directory()};
    command.insert(command.end(), launcher_.begin(), launcher_.end());
    command.push_back(bundle_ + "/Contents/tavrinProDaemon");
    return daemon_.start(
        command, daemonSetup(net, root(), home(), outputPath_.empty() ? logPath() : outputPath_, env));
}

bool DaemonProcess::startSupervised(const TestNetwork& net,
                                    const std::vector<std::pair<std::string, std::string>>& env) {
    // Restarted a moment after each end, as systemd's Restart=always does; SIGTERM ends the loop and
    // the daemon it runs.
    static const char* loop =
        "trap 'kill $daemon 2>/dev/null; wait $daemon; exit 0' TERM; "
        "while :; do \"$0\" & daemon=$!; wait $daemon; sleep 0.3; done";
    std::vector<std::string> command{TestNetwork::scriptPath(), "exec", net.directory()};
    command.insert(command.end(), launcher_.begin(), launcher_.end());
    // The executable becomes the script's "$0". The TERM trap kills the running daemon, waits for
    // it and exits 0, ending the loop; otherwise each end of the daemon is followed by a 0.3 s
    // pause and a fresh start.
    command.insert(command.end(), {"sh", "-c", loop, bundle_ + "/Contents/tavrinProDaemon"});
    return daemon_.start(
        command, daemonSetup(net, root(), home(), outputPath_.empty() ? logPath() : outputPath_, env));
}

// waitForLog guarantees that at least nth copies of the line exist. The loop then finds the nth:
// with nth=2, the first pass finds the first copy, from moves past it, and the second pass finds
// the next one. atoi reads the digits after the phrase and stops at the line's end.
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
    // The exit status, or nothing if the process is still running or was killed by a signal.
    return daemon_.waitFor(std::chrono::milliseconds(timeoutMs));
}

bool DaemonProcess::isRunning() {
    return daemon_.isRunning();
}

}  // namespace tavrin::test
