/*
 * Connects to the CUPS server libcups is set up for, with one deadline fixed at construction for
 * all later waiting. The connect attempt is bounded by the timeout clamped to 1–30000 ms, and
 * libcups then calls keepWaiting after each 250 ms without an answer. keepWaiting ends the wait
 * once the deadline has passed and records timedOut_.
 */
#include "platform/printing/CupsConnection.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <string>

namespace tavrin::platform {

namespace {

// libcups asks whether to go on waiting each time this much passed without an answer.
constexpr std::chrono::milliseconds kWaitSlice{250};

}  // namespace

// Only whole seconds from 1 to 86400, with nothing after the digits, are taken: "90" gives 90 s,
// while "0", "30s" or an overflowing number fall back to kDefaultTimeout.
std::chrono::milliseconds CupsConnection::timeout() {
    const char* text = std::getenv(kTimeoutVariable);  // NOLINT(concurrency-mt-unsafe): read only
    if (text != nullptr && *text != '\0') {
        char* end = nullptr;
        errno = 0;
        const unsigned long long seconds = std::strtoull(text, &end, 10);
        if (errno == 0 && *end == '\0' && seconds > 0 && seconds <= 86400) {
            return std::chrono::seconds(seconds);
        }
    }
    return kDefaultTimeout;
}

CupsConnection::CupsConnection(std::chrono::milliseconds timeout)
    : deadline_(std::chrono::steady_clock::now() + timeout) {
    // Example: a 90000 ms timeout connects within 30000 ms; zero becomes 1 ms.
    const int connectMs =
        static_cast<int>(std::clamp<std::chrono::milliseconds::rep>(timeout.count(), 1, 30000));
    http_ =
        httpConnect2(cupsServer(), ippPort(), nullptr, AF_UNSPEC, cupsEncryption(), 1, connectMs, nullptr);
    if (http_ != nullptr) {
        httpSetTimeout(http_, std::chrono::duration<double>(kWaitSlice).count(), &CupsConnection::keepWaiting,
                       this);
    }
}

CupsConnection::~CupsConnection() {
    if (http_ != nullptr) {
        httpClose(http_);
    }
}

// Answers 1 to go on waiting, 0 to make libcups give up.
int CupsConnection::keepWaiting(http_t*, void* data) {
    auto* connection = static_cast<CupsConnection*>(data);
    if (std::chrono::steady_clock::now() < connection->deadline_) {
        return 1;
    }
    connection->timedOut_ = true;
    return 0;
}

}  // namespace tavrin::platform
