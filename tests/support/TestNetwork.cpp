/*
 * Drives scripts/testnet from C++. start() sweeps away networks left by dead processes, then runs
 * "start" with this process as owner and reads the network's folder, namespace and bus address
 * from its KEY=VALUE output. Later calls pass that folder to the script's exec, peer and avahi
 * commands, and stop() runs "stop" on it. Every script call goes through runProcess, which forks,
 * captures both output streams through pipes and kills the whole process group on a time-out.
 * isRunning() rests on the folder alone, so clearing it in stop() ends what every other method may
 * do.
 */
#include "tests/support/TestNetwork.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "tests/support/Wait.h"

namespace tavrin::test {

TestNetwork::~TestNetwork() {
    stop();
}

// Function-local statics: the object and its start are made once, even when several threads call
// first. Later calls return the same object whether or not it started, and the environment is
// applied only when it did.
TestNetwork& TestNetwork::shared() {
    static TestNetwork network;
    static const bool started = [] {
        if (network.start()) {
            network.applyEnvironment();
        }
        return true;
    }();
    (void)started;
    return network;
}

std::string TestNetwork::scriptPath() {
    return std::string(TAVRIN_SOURCE_DIR) + "/scripts/testnet";
}

bool TestNetwork::canRun(std::string* why) {
    auto fail = [why](const std::string& reason) {
        if (why) {
            *why = reason;
        }
        return false;
    };
    if (geteuid() != 0) {
        return fail("test networks need root (network namespaces)");
    }
    for (const char* tool : {"/usr/sbin/avahi-daemon", "/usr/bin/dbus-daemon", "/usr/sbin/ip",
                             "/usr/bin/unshare", "/usr/bin/dbus-send"}) {
        if (access(tool, X_OK) != 0) {
            return fail(std::string("missing ") + tool + " (scripts/install-deps installs it)");
        }
    }
    return true;
}

bool TestNetwork::start() {
    if (isRunning()) {
        return true;
    }
    std::string why;
    if (!canRun(&why)) {
        error_ = why;
        return false;
    }
    // Removes networks of test processes that died without stopping them; its outcome is not
    // checked.
    runProcess({scriptPath(), "sweep"}, 60);
    const Result r = runProcess({scriptPath(), "start", "--owner", std::to_string(getpid())}, 60);
    if (r.exitCode != 0) {
        error_ = "scripts/testnet start failed: " + r.errors;
        return false;
    }
    std::istringstream lines(r.output);
    std::string line;
    // Lines without '=' are skipped, unknown keys are ignored, and a repeated key keeps its last
    // value.
    while (std::getline(lines, line)) {
        const auto eq = line.find('=');
        if (eq == std::string::npos) {
            continue;
        }
        const std::string key = line.substr(0, eq);
        const std::string value = line.substr(eq + 1);
        if (key == "TESTNET_DIR") {
            dir_ = value;
        } else if (key == "TESTNET_NS") {
            ns_ = value;
        } else if (key == "DBUS_SYSTEM_BUS_ADDRESS") {
            dbusAddress_ = value;
        }
    }
    // If any one of the three is missing, start fails; stop() then removes whatever the script
    // made, since dir_ alone may have been set.
    if (dir_.empty() || ns_.empty() || dbusAddress_.empty()) {
        error_ = "scripts/testnet start printed no network: " + r.output;
        stop();
        return false;
    }
    return true;
}

void TestNetwork::stop() {
    if (enteredFrom_ >= 0) {
        // setns moves only the calling thread, so only the thread that entered can be brought
        // back; for any other thread the saved descriptor is just closed.
        if (gettid() == enteredBy_) {
            setns(enteredFrom_, CLONE_NEWNET);
        }
        close(enteredFrom_);
        enteredFrom_ = -1;
    }
    // With no folder, no network was started, so a second stop() does nothing more.
    if (dir_.empty()) {
        return;
    }
    runProcess({scriptPath(), "stop", dir_}, 60);
    peerRunning_ = false;
    dir_.clear();
    ns_.clear();
    dbusAddress_.clear();
}

std::vector<std::pair<std::string, std::string>> TestNetwork::environment() const {
    return {{"DBUS_SYSTEM_BUS_ADDRESS", dbusAddress_}};
}

void TestNetwork::applyEnvironment() const {
    for (const auto& [name, value] : environment()) {
        setenv(name.c_str(), value.c_str(), 1);
    }
}

TestNetwork::Result TestNetwork::run(const std::vector<std::string>& argv, int timeoutSeconds) const {
    if (!isRunning()) {
        return {-1, "", "test network not running"};
    }
    std::vector<std::string> full{scriptPath(), "exec", dir_};
    full.insert(full.end(), argv.begin(), argv.end());
    return runProcess(full, timeoutSeconds);
}

std::vector<std::string> TestNetwork::command(const std::vector<std::string>& argv, bool inPeer) const {
    std::vector<std::string> full{scriptPath(), inPeer ? "peer-exec" : "exec", dir_};
    full.insert(full.end(), argv.begin(), argv.end());
    return full;
}

bool TestNetwork::enterNamespace() {
    if (!isRunning()) {
        return false;
    }
    const int fd = open(("/run/netns/" + ns_).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    // The origin is saved only on the first entry, so after several calls stop() still returns the
    // thread to the namespace it started in.
    const int from = enteredFrom_ >= 0 ? -1 : open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    const bool entered = setns(fd, CLONE_NEWNET) == 0;
    close(fd);
    if (entered && from >= 0) {
        enteredFrom_ = from;
        enteredBy_ = gettid();
    } else if (from >= 0) {
        close(from);
    }
    return entered;
}

bool TestNetwork::startPeer() {
    if (isRunning() && !peerRunning_) {
        // The script runs at most once per network while it succeeds; a failed start is tried
        // again on the next call.
        peerRunning_ = runProcess({scriptPath(), "peer-start", dir_}, 60).exitCode == 0;
    }
    return peerRunning_;
}

TestNetwork::Result TestNetwork::runInPeer(const std::vector<std::string>& argv, int timeoutSeconds) const {
    if (!isRunning()) {
        return {-1, "", "test network not running"};
    }
    return runProcess(command(argv, true), timeoutSeconds);
}

bool TestNetwork::stopAvahi() {
    return isRunning() && runProcess({scriptPath(), "avahi-stop", dir_}, 30).exitCode == 0;
}

bool TestNetwork::startAvahi() {
    return isRunning() && runProcess({scriptPath(), "avahi-start", dir_}, 60).exitCode == 0;
}

bool TestNetwork::waitUntilNoServices(const std::string& type, int timeoutMs) const {
    // What the daemon's cache holds now, its own services included (it hears them on the loopback).
    return waitUntil(
        [&] {
            const Result cached = run({"avahi-browse", "--cache", "--parsable", type}, 10);
            // In the parsable cache listing each service sits on a line with "+;"; a failing
            // avahi-browse counts as services still there.
            return cached.exitCode == 0 && cached.output.find("+;") == std::string::npos;
        },
        timeoutMs, std::chrono::milliseconds(100));
}

TestNetwork::Result TestNetwork::runProcess(const std::vector<std::string>& argv, int timeoutSeconds) {
    Result result;
    int out[2];
    int err[2];
    // With an empty argv or a failed pipe the default Result comes back, with exitCode -1.
    if (argv.empty() || pipe2(out, O_CLOEXEC) != 0) {
        return result;
    }
    if (pipe2(err, O_CLOEXEC) != 0) {
        close(out[0]);
        close(out[1]);
        return result;
    }
    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (const auto& a : argv) {
        args.push_back(const_cast<char*>(a.c_str()));
    }
    args.push_back(nullptr);

    const pid_t pid = fork();
    if (pid == 0) {
        setpgid(0, 0);  // its own group, so a time-out ends everything it started
        dup2(out[1], STDOUT_FILENO);
        dup2(err[1], STDERR_FILENO);
        // The child reads end of file from /dev/null rather than the test's own standard input.
        const int devnull = open("/dev/null", O_RDONLY);
        if (devnull >= 0) {
            dup2(devnull, STDIN_FILENO);
        }
        execvp(args[0], args.data());
        // Reached only when execvp fails; the caller then sees exitCode 127.
        _exit(127);
    }
    // The parent closes its copies of the write ends, or its reads would never see end of file.
    close(out[1]);
    close(err[1]);
    if (pid < 0) {
        close(out[0]);
        close(err[0]);
        return result;
    }

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
    bool timedOut = false;
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    std::string* sinks[2] = {&result.output, &result.errors};
    // Counts the pipes not yet at end of file; the loop ends once every holder of their write ends
    // has closed them.
    int open = 2;
    while (open > 0) {
        // Each poll waits only for what is left of the deadline: 60 s in all with 59.2 s gone
        // leaves 800 ms.
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())
                .count();
        if (left <= 0) {
            timedOut = true;
            break;
        }
        const int n = poll(fds, 2, static_cast<int>(left));
        if (n < 0 && errno != EINTR) {
            break;
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd >= 0 && (fds[i].revents & (POLLIN | POLLHUP | POLLERR))) {
                char buffer[4096];
                const ssize_t got = read(fds[i].fd, buffer, sizeof buffer);
                if (got > 0) {
                    sinks[i]->append(buffer, static_cast<size_t>(got));
                } else if (got == 0 || errno != EINTR) {
                    close(fds[i].fd);
                    fds[i].fd = -1;
                    --open;
                }
            }
        }
    }
    if (timedOut) {
        // The group kill ends everything the command started; the direct kill covers a child that
        // had not yet reached setpgid.
        kill(-pid, SIGKILL);
        kill(pid, SIGKILL);
    }
    for (auto& fd : fds) {
        if (fd.fd >= 0) {
            close(fd.fd);
        }
    }
    int status = 0;
    // Reaps the child, retrying after interruptions, so it does not stay a zombie.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A timed-out command, or one ended by a signal, leaves exitCode at -1.
    if (!timedOut && WIFEXITED(status)) {
        result.exitCode = WEXITSTATUS(status);
    }
    return result;
}

}  // namespace tavrin::test
