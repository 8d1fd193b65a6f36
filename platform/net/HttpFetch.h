#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>

namespace tavrin::platform {

/// One bounded HTTP(S) GET over libcurl, run synchronously on the calling thread. Bounded so that an
/// unresponsive or hostile server cannot hold the caller for long or fill its memory: the connection
/// must be made within `connectTimeout`, the whole exchange must end within `totalTimeout`, and an
/// answer longer than `maxBytes` is abandoned. Only http and https are spoken; redirects are not
/// followed; https peers are verified against the system's certificate authorities.
class HttpFetch {
public:
    struct Limits {
        std::chrono::milliseconds connectTimeout{5000};
        std::chrono::milliseconds totalTimeout{15000};
        std::size_t maxBytes = 1024;
    };

    /// The body of a 200 answer; nothing for any other status, a failed, timed-out or oversized
    /// exchange. `error` receives a readable reason when nothing is answered.
    static std::optional<std::string> get(const std::string& url, const Limits& limits,
                                          std::string* error = nullptr);
    static std::optional<std::string> get(const std::string& url) { return get(url, Limits{}); }
};

}  // namespace tavrin::platform
