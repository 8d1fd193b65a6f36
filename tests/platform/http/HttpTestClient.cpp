/*
 * A blocking TCP client that sends raw request bytes to a server and reads replies back. Every
 * received byte collects in buffer_ through fill, which waits with poll until a deadline fixed
 * once per public call, so a whole read shares one timeout. read cuts one header block and a
 * Content-Length body off the front of buffer_ and leaves any later bytes for the next call.
 * closed and closedWithoutReply keep reading until EOF or reset to see how the server ended the
 * connection.
 */
#include "tests/platform/http/HttpTestClient.h"

#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>

namespace tavrin::test {

namespace {

// A numeric address with an optional "%interface" scope, and the port; false when it does not parse.
bool socketAddress(const std::string& text, std::uint16_t port, sockaddr_storage& address,
                   socklen_t& length) {
    addrinfo hints{};
    hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (::getaddrinfo(text.c_str(), std::to_string(port).c_str(), &hints, &found) != 0) {
        return false;
    }
    // Only the first result is copied.
    std::memcpy(&address, found->ai_addr, found->ai_addrlen);
    length = found->ai_addrlen;
    ::freeaddrinfo(found);
    return true;
}

}  // namespace

HttpTestClient::HttpTestClient(std::uint16_t port, const std::string& host, const std::string& source) {
    sockaddr_storage address{};
    socklen_t length = 0;
    sockaddr_storage from{};
    socklen_t fromLength = 0;
    // A host or source that does not parse leaves fd_ at -1, so connected() is false; port 0 for
    // the source lets the kernel pick the local port.
    if (!socketAddress(host, port, address, length) ||
        (!source.empty() && !socketAddress(source, 0, from, fromLength))) {
        return;
    }
    fd_ = ::socket(address.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // bind must come before connect so the connection leaves from the source address; any failure
    // closes the socket and resets fd_ to -1.
    if (fd_ >= 0 && ((fromLength > 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&from), fromLength) != 0) ||
                     ::connect(fd_, reinterpret_cast<sockaddr*>(&address), length) != 0)) {
        ::close(fd_);
        fd_ = -1;
    }
}

HttpTestClient::~HttpTestClient() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

bool HttpTestClient::send(const std::string& bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        // MSG_NOSIGNAL makes a write to a closed peer fail with an error instead of raising
        // SIGPIPE, so send can return false.
        const auto n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) {
            return false;
        }
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

long HttpTestClient::fill(std::chrono::steady_clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd entry{fd_, POLLIN, 0};
    // A deadline already passed, a poll time-out and a poll error all give -1 without reading.
    if (left.count() <= 0 || ::poll(&entry, 1, static_cast<int>(left.count())) <= 0) {
        return -1;
    }
    char chunk[65536];
    const auto n = ::recv(fd_, chunk, sizeof chunk, 0);
    if (n > 0) {
        buffer_.append(chunk, static_cast<std::size_t>(n));
    }
    return n < 0 ? -1 : n;
}

std::optional<HttpTestClient::Reply> HttpTestClient::read(std::chrono::milliseconds timeout, bool headOnly) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::size_t end;
    while ((end = buffer_.find("\r\n\r\n")) == std::string::npos) {
        if (fill(deadline) <= 0) {
            return std::nullopt;
        }
    }
    Reply reply;
    // head keeps the CRLF after the last header line so each header line below ends in CRLF; for
    // "HTTP/1.1 200 OK\r\nA: b\r\n\r\n", end is 21 and head is the first 23 bytes.
    const std::string head = buffer_.substr(0, end + 2);
    buffer_.erase(0, end + 4);
    std::size_t lineEnd = head.find("\r\n");
    reply.statusLine = head.substr(0, lineEnd);
    // The three status digits follow the 9 bytes of "HTTP/1.1 ", so at least 12 bytes are needed.
    if (reply.statusLine.size() >= 12) {
        reply.status = std::atoi(reply.statusLine.c_str() + 9);
    }
    // With no header lines, start equals head.size() and the loop does not run.
    for (std::size_t start = lineEnd + 2; start < head.size();) {
        const auto stop = head.find("\r\n", start);
        const auto line = head.substr(start, stop - start);
        const auto colon = line.find(':');
        std::string name = line.substr(0, colon);
        std::transform(name.begin(), name.end(), name.begin(), ::tolower);
        // A line without a colon becomes a name with an empty value; only leading spaces are
        // trimmed.
        auto value = colon == std::string::npos ? std::string() : line.substr(colon + 1);
        value.erase(0, value.find_first_not_of(' '));
        reply.headers.emplace(name, value);
        start = stop + 2;
    }
    // A missing Content-Length means no body; a value that is not a number makes stoul throw.
    const std::size_t length =
        headOnly ? 0
                 : std::stoul(reply.header("content-length").empty() ? "0" : reply.header("content-length"));
    // Bytes after the body stay in buffer_ for a following pipelined reply.
    while (buffer_.size() < length) {
        if (fill(deadline) <= 0) {
            return std::nullopt;
        }
    }
    reply.body = buffer_.substr(0, length);
    buffer_.erase(0, length);
    return reply;
}

bool HttpTestClient::closedWithoutReply(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (true) {
        // Cleared first because a time-out also returns -1 and leaves errno untouched, so it must
        // not look like a reset.
        errno = 0;
        const auto n = fill(deadline);
        if (n == 0) {
            return buffer_.empty();
        }
        if (n < 0) {
            return buffer_.empty() && errno == ECONNRESET;
        }
    }
}

bool HttpTestClient::closed(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (true) {
        errno = 0;
        const auto n = fill(deadline);
        // Data that arrives is ignored; only EOF or a reset counts as closed.
        if (n == 0 || (n < 0 && errno == ECONNRESET)) {
            return true;
        }
        if (n < 0) {
            return false;
        }
    }
}

std::string HttpTestClient::request(const std::string& method, const std::string& target,
                                    const std::string& headers, const std::string& version) {
    // The Host header is always localhost, and the blank line ends the head; no body is appended.
    return method + " " + target + " " + version + "\r\nHost: localhost\r\n" + headers + "\r\n";
}

}  // namespace tavrin::test
