#pragma once

#include <spdlog/sinks/base_sink.h>
#include <sys/types.h>

#include <chrono>
#include <ctime>
#include <mutex>
#include <string>

namespace tavrin {

/// Sends lines to the system logger the way the C library's syslog() does, with the same identity,
/// facility, options (LOG_PID) and priorities (error, warning, info, debug for verbose), one datagram
/// per line: "<priority>Mmm dd hh:mm:ss identity[pid]: line". Unlike syslog(), it does not try to
/// connect again for every line while no system logger listens: after a failed connection it waits
/// retryInterval (a second) before the next attempt, and lines meanwhile are dropped, as syslog()
/// drops them too.
class SyslogSink : public spdlog::sinks::base_sink<std::mutex> {
public:
    static constexpr std::chrono::seconds kRetryInterval{1};

    /// Also opens the C library's own connection with the same identity (openlog) so that lines sent
    /// with syslog() directly carry it too.
    SyslogSink(std::string identity, int option, int facility, std::string socketPath = "/dev/log",
               std::chrono::milliseconds retryInterval = kRetryInterval);
    ~SyslogSink() override;

protected:
    void sink_it_(const spdlog::details::log_msg& msg) override;
    void flush_() override {}

private:
    bool connectToLogger();
    void disconnect();
    bool sendLine();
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
};

}  // namespace tavrin
