/*
 * Binds a datagram socket at "<folder>/log" in a fresh temporary folder, which also holds the
 * overlay's upper and work folders. command() runs a program under unshare with that socket file
 * bind-mounted over /dev/log. receive() returns one datagram at a time, and drain() repeats it
 * without waiting until nothing is queued. If the folder or socket cannot be made, socket_ stays
 * at -1, and ok() reports that.
 */
#include "tests/support/StalledSystemLog.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace tavrin::test {

StalledSystemLog::StalledSystemLog() {
    char pattern[] = "/tmp/tavrin-syslog-XXXXXX";
    if (!::mkdtemp(pattern)) {
        return;
    }
    folder_ = pattern;
    std::filesystem::create_directories(folder_ + "/upper");
    std::filesystem::create_directories(folder_ + "/work");
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = folder_ + "/log";
    // The size-1 bound, together with the zeroed address, keeps sun_path terminated.
    std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
    socket_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    // bind creates the socket file that the script later bind-mounts over /dev/log.
    if (socket_ >= 0 && ::bind(socket_, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
        ::close(socket_);
        socket_ = -1;
    }
}

StalledSystemLog::~StalledSystemLog() {
    if (socket_ >= 0) {
        ::close(socket_);
    }
    if (!folder_.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }
}

bool StalledSystemLog::canRun(std::string* why) {
    std::string missing;
    if (::geteuid() != 0) {
        missing = "needs root (mount namespaces)";
    } else if (::access("/usr/bin/unshare", X_OK) != 0) {
        missing = "needs /usr/bin/unshare (util-linux)";
    }
    if (why) {
        *why = missing;
    }
    return missing.empty();
}

std::vector<std::string> StalledSystemLog::command(const std::vector<std::string>& argv) const {
    // The file the socket is bound over lies in the overlay's upper folder, ours alone.
    static const char* script =
        "dir=$1; shift; "
        "mount -t overlay tavrin-syslog -o \"lowerdir=/dev,upperdir=$dir/upper,workdir=$dir/work\" /dev && "
        "rm -f /dev/log && : >/dev/log && mount --bind \"$dir/log\" /dev/log && exec \"$@\"";
    std::vector<std::string> command{
        "/usr/bin/unshare", "-m", "--propagation", "private", "sh", "-c", script, "sh", folder_};
    command.insert(command.end(), argv.begin(), argv.end());
    return command;
}

std::optional<std::string> StalledSystemLog::receive(std::chrono::milliseconds wait) {
    pollfd readable{socket_, POLLIN, 0};
    // poll answers 0 on timeout and -1 on error; either way the result is nothing.
    if (::poll(&readable, 1, static_cast<int>(wait.count())) <= 0) {
        return std::nullopt;
    }
    char buffer[65536];
    // Each recv takes one whole datagram, so one call yields one line as it was sent.
    const ssize_t size = ::recv(socket_, buffer, sizeof buffer, MSG_DONTWAIT);
    if (size < 0) {
        return std::nullopt;
    }
    return std::string(buffer, static_cast<std::size_t>(size));
}

std::vector<std::string> StalledSystemLog::drain() {
    std::vector<std::string> lines;
    while (auto line = receive(std::chrono::milliseconds(0))) {
        lines.push_back(std::move(*line));
    }
    return lines;
}

}  // namespace tavrin::test
