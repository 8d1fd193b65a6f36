#pragma once

#include <cups/cups.h>

#include <chrono>

namespace tavrin::platform {

/// A connection to the CUPS scheduler that libcups reaches (CUPS_SERVER), on which every libcups call
/// made with http() ends by a deadline: a scheduler that does not answer (stopped, hung, overloaded)
/// costs a caller at most timeout() from the connection's creation, then each call fails as libcups
/// fails on a lost connection. One connection serves one operation of one thread; it is closed when it
/// goes.
class CupsConnection {
public:
    /// The environment variable holding the time-out in whole seconds; missing, empty, zero or not a
    /// number: kDefaultTimeout.
    static constexpr const char* kTimeoutVariable = "TAVRIN_CUPS_TIMEOUT";
    static constexpr std::chrono::seconds kDefaultTimeout{30};

    /// The time-out read from the environment at each call.
    static std::chrono::milliseconds timeout();

    /// Connects (within the time-out) and starts the deadline: now + `timeout`.
    explicit CupsConnection(std::chrono::milliseconds timeout = CupsConnection::timeout());
    ~CupsConnection();
    CupsConnection(const CupsConnection&) = delete;
    CupsConnection& operator=(const CupsConnection&) = delete;

    /// The connection, or nullptr when the scheduler could not be reached (libcups's last error says why).
    http_t* http() const { return http_; }

    /// Whether a call on this connection gave up at the deadline.
    bool timedOut() const { return timedOut_; }

private:
    static int keepWaiting(http_t* http, void* data);

    std::chrono::steady_clock::time_point deadline_;
    http_t* http_ = nullptr;
    bool timedOut_ = false;
};

}  // namespace tavrin::platform
