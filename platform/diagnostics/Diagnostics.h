#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace tavrin::platform {

/// Where platform code reports failures that it can answer no better than by going on: an exception
/// caught at a C callback or a thread's edge, a request dropped. Platform code knows no log; each
/// program connects the reporter to its own logging once, at start.
///
/// Thread-safe: report() may be called from any thread, also while setReporter() runs.
class Diagnostics {
public:
    /// `where` names the place ("HttpServer::accept"), `what` the failure.
    using Reporter = std::function<void(std::string_view where, std::string_view what)>;

    /// Replaces the reporter; an empty one restores the default (a line on standard error).
    static void setReporter(Reporter reporter);

    static void report(std::string_view where, std::string_view what);

    /// Inside a catch block: reports the exception being handled (its what(), or that it was not a
    /// std::exception). Never throws.
    static void reportCurrentException(std::string_view where) noexcept;
};

}  // namespace tavrin::platform
