/*
 * Turns environment variables into the daemon's bounds. fromEnvironment() parses a variable as one
 * whole unsigned decimal number, and the file-local positive() narrows that to a value from 1 to
 * INT64_MAX, or else returns the given default. Each accessor calls positive() once per bound,
 * with that bound's variable name and default. Nothing is cached, so every call reads the
 * environment again. connectionLimits() starts from a default-constructed ConnectionLimits and
 * passes each field as the fallback for its own variable, so an unset variable keeps the server's
 * own default.
 */
#include "tavrinDaemon/DaemonLimits.h"

#include <charconv>
#include <cstdlib>
#include <cstring>

namespace tavrin {

namespace {

// A parsed value is kept only when it is from 1 to INT64_MAX, so the signed cast below never turns
// it negative. For example, "0" and "9223372036854775808" both give the fallback, and "8" gives 8.
std::int64_t positive(const char* name, std::int64_t fallback) {
    const auto value = DaemonLimits::fromEnvironment(name);
    if (!value || *value == 0 || *value > static_cast<std::uint64_t>(INT64_MAX)) {
        return fallback;
    }
    return static_cast<std::int64_t>(*value);
}

}  // namespace

std::optional<std::uint64_t> DaemonLimits::fromEnvironment(const char* name) {
    const char* text = std::getenv(name);
    if (text == nullptr || *text == '\0') {
        return std::nullopt;
    }
    std::uint64_t value = 0;
    const char* end = text + std::strlen(text);
    // The unsigned from_chars accepts no sign, no spaces and no prefix, and overflow sets an
    // error. So "12" gives 12, while "-1", "+1", "12 " and a 21-digit number all give nothing,
    // because of the error or because stop falls short of end.
    const auto [stop, error] = std::from_chars(text, end, value);
    if (error != std::errc() || stop != end) {
        return std::nullopt;
    }
    return value;
}

std::int64_t DaemonLimits::maxPdfPages() {
    return positive(kMaxPdfPagesVariable, kDefaultMaxPdfPages);
}

platform::HttpServer::ConnectionLimits DaemonLimits::connectionLimits() {
    platform::HttpServer::ConnectionLimits limits;
    limits.maxConnections = static_cast<std::size_t>(
        positive(kMaxConnectionsVariable, static_cast<std::int64_t>(limits.maxConnections)));
    limits.maxConnectionsPerPeer = static_cast<std::size_t>(
        positive(kMaxConnectionsPerPeerVariable, static_cast<std::int64_t>(limits.maxConnectionsPerPeer)));
    limits.maxBufferedBodyBytes = static_cast<std::uint64_t>(
        positive(kMaxBufferedBytesVariable, static_cast<std::int64_t>(limits.maxBufferedBodyBytes)));
    // Each duration is rebuilt as whole seconds from the variable, or from the default's tick
    // count.
    limits.headTime = std::chrono::seconds(positive(kHeadSecondsVariable, limits.headTime.count()));
    limits.bodyIdleTime =
        std::chrono::seconds(positive(kBodyIdleSecondsVariable, limits.bodyIdleTime.count()));
    limits.minBodyBytesPerSecond = static_cast<std::uint64_t>(
        positive(kMinBodyBytesPerSecondVariable, static_cast<std::int64_t>(limits.minBodyBytesPerSecond)));
    return limits;
}

std::chrono::seconds DaemonLimits::grayFilterTime() {
    return std::chrono::seconds(positive(kGrayFilterSecondsVariable, kDefaultGrayFilterSeconds));
}

std::size_t DaemonLimits::maxJobs() {
    return static_cast<std::size_t>(positive(kMaxJobsVariable, kDefaultMaxJobs));
}

std::size_t DaemonLimits::appLaunchesPerMinute() {
    return static_cast<std::size_t>(positive(kAppLaunchesPerMinuteVariable, kDefaultAppLaunchesPerMinute));
}

// The Bounds are filled in order: the file count first, then the byte total, whose default 1 << 30
// is 1 GiB.
platform::OpenedFiles::Bounds DaemonLimits::openedFiles() {
    return {static_cast<std::size_t>(positive(kOpenedFilesVariable, kDefaultOpenedFiles)),
            static_cast<std::uint64_t>(positive(kOpenedFilesBytesVariable, kDefaultOpenedFilesBytes))};
}

}  // namespace tavrin
