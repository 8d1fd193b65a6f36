#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace tavrin::test {

/// A system log that takes no lines, as a hung or restarting journal: a datagram socket in a
/// temporary folder that nobody reads until the test asks (its queue is full after a few lines, and a
/// blocking sender then waits), and the command that runs a program with that socket as its /dev/log.
/// The program runs in a mount namespace of its own with an overlay over /dev, so the machine's /dev
/// stays untouched and need not hold a /dev/log (what is mounted below /dev, such as /dev/pts, is not
/// seen there). Needs root.
class StalledSystemLog {
public:
    StalledSystemLog();
    ~StalledSystemLog();
    StalledSystemLog(const StalledSystemLog&) = delete;
    StalledSystemLog& operator=(const StalledSystemLog&) = delete;

    /// Whether this process may run programs so (root, and unshare installed); when not, `why` says
    /// what is missing.
    static bool canRun(std::string* why = nullptr);

    /// Whether the socket is there.
    bool ok() const { return socket_ >= 0; }

    /// The argument list that runs argv with this socket at /dev/log.
    std::vector<std::string> command(const std::vector<std::string>& argv) const;

    /// The next line the programs sent, waiting at most `wait`: nothing when none came.
    std::optional<std::string> receive(std::chrono::milliseconds wait = std::chrono::seconds(5));

    /// Every line waiting now, oldest first (the queue is then empty).
    std::vector<std::string> drain();

private:
    std::string folder_;
    int socket_ = -1;
};

}  // namespace tavrin::test
