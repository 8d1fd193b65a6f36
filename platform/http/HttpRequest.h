#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tavrin::platform {

/// One HTTP request as the connection reads it: the head, then the body that the connection's body
/// hook appends piece by piece. It belongs to the connection that reads it (its "current request").
class HttpRequest {
public:
    using Bytes = std::vector<std::uint8_t>;

    const std::string& method() const { return method_; }
    /// The request target exactly as sent on the request line (escapes and query included).
    const std::string& target() const { return target_; }
    /// 10 for HTTP/1.0, 11 for HTTP/1.1 (other versions are refused before a request is handed on).
    unsigned version() const { return version_; }
    const std::vector<std::pair<std::string, std::string>>& headers() const { return headers_; }
    /// The value of the first header of that name (compared without case), if any.
    std::optional<std::string> header(std::string_view name) const;

    /// Whether the body is chunked, and its announced length otherwise (0 when none).
    bool isChunked() const { return chunked_; }
    std::uint64_t contentLength() const { return contentLength_; }

    const Bytes& body() const { return body_; }
    /// Appends the next piece of the body. Room grows with the bytes that arrived, never with what
    /// the head announces: a Content-Length alone takes no memory.
    void appendBody(const std::uint8_t* data, std::size_t size) {
        body_.insert(body_.end(), data, data + size);
    }
    /// Frees the body's memory, for a handler that has taken what it needs of it while the request
    /// itself is kept for its reply (a deferred one); body() is empty afterwards.
    void dropBody() { Bytes().swap(body_); }

    /// The connection rule of the reply: true when the request asks for the connection to stay open
    /// (HTTP/1.1 without "Connection: close", HTTP/1.0 with "Connection: Keep-Alive").
    bool wantsKeepAlive() const;

    // Filled in by the request reader.
    void setHead(std::string method, std::string target, unsigned version,
                 std::vector<std::pair<std::string, std::string>> headers);
    void setFraming(bool chunked, std::uint64_t contentLength);

private:
    std::string method_;
    std::string target_;
    unsigned version_ = 11;
    std::vector<std::pair<std::string, std::string>> headers_;
    bool chunked_ = false;
    std::uint64_t contentLength_ = 0;
    Bytes body_;
};

/// ASCII comparison without case, as HTTP compares header names and tokens.
bool equalsIgnoringCase(std::string_view a, std::string_view b);

}  // namespace tavrin::platform
