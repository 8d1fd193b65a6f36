#include "common/SyslogSink.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace tavrin {

namespace {

int severityOf(spdlog::level::level_enum level) {
    switch (level) {
        case spdlog::level::trace:
        case spdlog::level::debug:
            return LOG_DEBUG;
        case spdlog::level::warn:
            return LOG_WARNING;
        case spdlog::level::err:
            return LOG_ERR;
        case spdlog::level::critical:
            return LOG_CRIT;
        default:
            return LOG_INFO;
    }
}

int connectedSocket(const std::string& path, int type) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof(address.sun_path)) {
        errno = ENAMETOOLONG;
        return -1;
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    // Non-blocking, so that not even the connection waits for a logger whose backlog is full.
    int descriptor = ::socket(AF_UNIX, type | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (descriptor < 0) {
        return -1;
    }
    if (::connect(descriptor, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
        int error = errno;
        ::close(descriptor);
        errno = error;
        return -1;
    }
    return descriptor;
}

}  // namespace

SyslogSink::SyslogSink(std::string identity, int option, int facility, std::string socketPath,
                       std::chrono::milliseconds retryInterval)
    : identity_(identity.empty() ? std::string(program_invocation_short_name) : std::move(identity)),
      option_(option),
      facility_(facility),
      socketPath_(std::move(socketPath)),
      retryInterval_(retryInterval),
      pid_(::getpid()) {
    ::openlog(identity_.c_str(), option_, facility_);
}

SyslogSink::~SyslogSink() {
    disconnect();
    ::closelog();
}

bool SyslogSink::connectToLogger() {
    stream_ = false;
    socket_ = connectedSocket(socketPath_, SOCK_DGRAM);
    if (socket_ < 0 && errno == EPROTOTYPE) {
        socket_ = connectedSocket(socketPath_, SOCK_STREAM);
        stream_ = true;
    }
    if (socket_ < 0) {
        everFailed_ = true;
        failedAt_ = std::chrono::steady_clock::now();
        return false;
    }
    return true;
}

void SyslogSink::disconnect() {
    if (socket_ >= 0) {
        ::close(socket_);
        socket_ = -1;
    }
}

// "Mmm dd hh:mm:ss " in the C locale and local time, as syslog() writes it; one second's text is
// reused for every line of that second.
void SyslogSink::formatTimestamp(std::time_t seconds) {
    if (seconds == timestampSecond_) {
        return;
    }
    static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    std::tm local{};
    ::localtime_r(&seconds, &local);
    std::snprintf(timestamp_, sizeof(timestamp_), "%s %2d %02d:%02d:%02d ", kMonths[local.tm_mon % 12],
                  local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
    timestampSecond_ = seconds;
}

bool SyslogSink::readyToSend() {
    if (socket_ >= 0) {
        return true;
    }
    if (everFailed_ && std::chrono::steady_clock::now() - failedAt_ < retryInterval_) {
        return false;
    }
    return connectToLogger();
}

SyslogSink::Sent SyslogSink::sendLine() {
    const std::size_t size = line_.size() + (stream_ ? 1 : 0);  // line_ keeps a NUL past its end
    const ssize_t sent = ::send(socket_, line_.data(), size, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (sent == static_cast<ssize_t>(size)) {
        return Sent::yes;
    }
    if (sent >= 0) {
        // Only a part went down a stream: closing it ends the line there for the logger, and the
        // next line starts on a connection of its own.
        disconnect();
        return Sent::refused;
    }
    return errno == EAGAIN || errno == EWOULDBLOCK ? Sent::refused : Sent::failed;
}

SyslogSink::Sent SyslogSink::deliver() {
    const Sent sent = sendLine();
    if (sent != Sent::failed) {
        return sent;
    }
    // The logger may have gone away and come back (a restart): connect again and try once more.
    // A line refused on a fresh connection (too long, say) is dropped; the connection stays.
    disconnect();
    return connectToLogger() ? sendLine() : Sent::failed;
}

void SyslogSink::composeLine(int severity, spdlog::log_clock::time_point time, std::string_view text) {
    formatTimestamp(std::chrono::system_clock::to_time_t(time));
    line_.clear();
    fmt::format_to(std::back_inserter(line_), "<{}>{}{}", facility_ | severity, timestamp_, identity_);
    if (option_ & LOG_PID) {
        fmt::format_to(std::back_inserter(line_), "[{}]", pid_);
    }
    line_.append(std::string_view(": "));
    line_.append(text.data(), text.data() + text.size());
    line_.push_back('\0');
    line_.resize(line_.size() - 1);
}

void SyslogSink::send(int severity, spdlog::log_clock::time_point time, std::string_view text) {
    if (!readyToSend()) {
        return;
    }
    if (dropped_ > 0) {
        spdlog::memory_buf_t notice;
        formatter_->format(
            spdlog::details::log_msg(time, spdlog::source_loc{"SyslogSink.cpp", __LINE__, "send"}, "",
                                     spdlog::level::warn, fmt::format("{} lines dropped", dropped_)),
            notice);
        composeLine(LOG_WARNING, time, std::string_view(notice.data(), notice.size()));
        const Sent sent = deliver();
        if (sent != Sent::yes) {
            if (sent == Sent::refused) {  // the logger still takes nothing: this line goes the same way
                ++dropped_;
            }
            return;
        }
        dropped_ = 0;
    }
    composeLine(severity, time, text);
    if (deliver() == Sent::refused) {
        ++dropped_;
    }
}

void SyslogSink::sendText(int severity, std::string_view text) {
    std::lock_guard lock(mutex_);
    send(severity, spdlog::log_clock::now(), text);
}

void SyslogSink::sink_it_(const spdlog::details::log_msg& msg) {
    if (!readyToSend()) {
        return;  // not even formatted
    }
    formatted_.clear();
    formatter_->format(msg, formatted_);
    send(severityOf(msg.level), msg.time, std::string_view(formatted_.data(), formatted_.size()));
}

}  // namespace tavrin
