#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace tavrin::test {

/// A blocking TCP client for driving the HTTP server byte by byte.
class HttpTestClient {
public:
    struct Reply {
        std::string statusLine;
        int status = 0;
        std::multimap<std::string, std::string> headers;  // names in lower case
        std::string body;
        std::string header(const std::string& lowerName) const {
            const auto it = headers.find(lowerName);
            return it == headers.end() ? std::string() : it->second;
        }
        bool has(const std::string& lowerName) const { return headers.count(lowerName) > 0; }
    };

    /// Connects to host:port ("127.0.0.1", "::1", "fe80::1%eth0"), from the address `source` when
    /// one is given (of the same family, with an interface when link-local).
    HttpTestClient(std::uint16_t port, const std::string& host = "127.0.0.1", const std::string& source = "");
    ~HttpTestClient();
    HttpTestClient(const HttpTestClient&) = delete;
    HttpTestClient& operator=(const HttpTestClient&) = delete;

    bool connected() const { return fd_ >= 0; }
    /// Sends every byte; false when the peer is gone.
    bool send(const std::string& bytes);
    /// Reads one reply (a body framed by Content-Length, none for replies to HEAD when headOnly);
    /// nothing when the connection closes or nothing arrives within the timeout.
    std::optional<Reply> read(std::chrono::milliseconds timeout = std::chrono::seconds(10),
                              bool headOnly = false);
    /// True when the server closes the connection within the timeout with no further byte.
    bool closedWithoutReply(std::chrono::milliseconds timeout = std::chrono::seconds(10));
    /// True when the connection is closed (EOF or reset) within the timeout, whatever arrives.
    bool closed(std::chrono::milliseconds timeout = std::chrono::seconds(10));

    /// A request with the given method, target, headers (each "Name: value\r\n") and body.
    static std::string request(const std::string& method, const std::string& target,
                               const std::string& headers = "", const std::string& version = "HTTP/1.1");

private:
    // Reads more bytes into buffer_; 0 on EOF, -1 on error or time-out.
    long fill(std::chrono::steady_clock::time_point deadline);

    int fd_ = -1;
    std::string buffer_;
};

}  // namespace tavrin::test
