#pragma once

#include <spdlog/sinks/base_sink.h>
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <ctime>
#include <mutex>
#include <string>
#include <string_view>

namespace tavrin {

/// Sends lines to the system logger the way the C library's syslog() does, with the same identity,
/// facility, options (LOG_PID) and priorities (error, warning, info, debug for verbose), one datagram
/// per line: "<priority>Mmm dd hh:mm:ss identity[pid]: line". Unlike syslog(), it never waits for the
/// logger: a line the logger does not take at once (its queue is full: a journal that hangs or
/// restarts) is dropped and counted, and the next line that gets through is preceded by "N lines
/// dropped". Nor does it try to connect again for every line while no system logger listens: after a
/// failed connection it waits retryInterval (a second) before the next attempt, and lines meanwhile are
/// dropped, as syslog() drops them too (these are not counted).
class SyslogSink : public spdlog::sinks::base_sink<std::mutex> {
public:
    static constexpr std::chrono::seconds kRetryInterval{1};

    /// Also opens the C library's own connection with the same identity (openlog) so that lines sent
    /// with syslog() directly carry it too.
    SyslogSink(std::string identity, int option, int facility, std::string socketPath = "/dev/log",
               std::chrono::milliseconds retryInterval = kRetryInterval);
    ~SyslogSink() override;

    /// Sends `text` as it is, without the formatter, at `severity` (LOG_NOTICE, say) of the sink's
    /// facility, as syslog(priority, "%s", text) would: the console lines. Never waits either. Any thread.
    void sendText(int severity, std::string_view text);

protected:
    void sink_it_(const spdlog::details::log_msg& msg) override;
    void flush_() override {}

private:
    enum class Sent { yes, refused, failed };

    // Sends `text` at `severity`, preceded by the notice of lines dropped before it. Mutex held.
    void send(int severity, spdlog::log_clock::time_point time, std::string_view text);
    // Sends line_, connecting again once when the connection has failed: whether it went, the logger
    // refused it (it takes nothing now), or it failed.
    Sent deliver();
    Sent sendLine();
    // Whether a connection is there, or could be made now (once per retry interval).
    bool readyToSend();
    void composeLine(int severity, spdlog::log_clock::time_point time, std::string_view text);
    bool connectToLogger();
    void disconnect();
    void formatTimestamp(std::time_t seconds);

    const std::string identity_;
    const int option_;
    const int facility_;
    const std::string socketPath_;
    const std::chrono::milliseconds retryInterval_;
    const pid_t pid_;
    int socket_ = -1;
    bool stream_ = false;  // a stream socket ends every line with a NUL, as syslog() does
    bool everFailed_ = false;
    std::chrono::steady_clock::time_point failedAt_;
    std::time_t timestampSecond_ = -1;
    char timestamp_[32] = {};
    spdlog::memory_buf_t line_;
    spdlog::memory_buf_t formatted_;
    std::uint64_t dropped_ = 0;  // lines the logger refused, not told yet
};

}  // namespace tavrin
