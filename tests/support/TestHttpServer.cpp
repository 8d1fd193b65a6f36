/*
 * Serves HTTP on loopback from one background thread. The constructor binds a port the kernel
 * picks and starts serve(), which polls the listener and a stop pipe, reads each request's head,
 * looks up its path in answers_ under mutex_, and then either replies and closes or holds the
 * connection open. set() and hang() may run on the test thread while serve() reads answers_; the
 * destructor writes to the pipe, joins the thread, and only then closes the descriptors.
 */
#include "tests/support/TestHttpServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>
#include <vector>

namespace tavrin::test {

TestHttpServer::TestHttpServer() {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Port 0 from the zeroed address lets the kernel choose; getsockname then reads the chosen
    // port back.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener_, 16) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
        ::pipe2(stopPipe_, O_CLOEXEC) != 0) {
        throw std::runtime_error("TestHttpServer: cannot listen on loopback");
    }
    port_ = ntohs(address.sin_port);
    // Clients of this process (and its children) reach it directly, whatever proxy the environment
    // names.
    setenv("no_proxy", "127.0.0.1", 1);
    setenv("NO_PROXY", "127.0.0.1", 1);
    // The thread starts last, once every field serve() reads is set.
    thread_ = std::thread([this] { serve(); });
}

TestHttpServer::~TestHttpServer() {
    const char byte = 0;
    // One byte makes the pipe's read end readable, which ends the serve loop.
    ssize_t ignored = ::write(stopPipe_[1], &byte, 1);
    (void)ignored;
    // Joined before closing, so serve() never polls or accepts on a closed descriptor.
    thread_.join();
    ::close(listener_);
    ::close(stopPipe_[0]);
    ::close(stopPipe_[1]);
}

void TestHttpServer::set(const std::string& path, int status, const std::string& body) {
    std::lock_guard lock(mutex_);
    answers_[path] = Answer{status, body, false};
}

void TestHttpServer::hang(const std::string& path) {
    std::lock_guard lock(mutex_);
    answers_[path] = Answer{0, {}, true};
}

std::string TestHttpServer::url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
}

void TestHttpServer::serve() {
    std::vector<int> held;  // connections left hanging, closed at the end
    for (;;) {
        pollfd fds[2] = {{listener_, POLLIN, 0}, {stopPipe_[0], POLLIN, 0}};
        // A failed poll, such as one interrupted by a signal, is simply retried.
        if (::poll(fds, 2, -1) < 0) {
            continue;
        }
        // The stop pipe is checked first, so once it is signalled no waiting connection is served.
        if (fds[1].revents != 0) {
            break;
        }
        const int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0) {
            continue;
        }
        std::string request;
        char buffer[4096];
        // Reads only up to the blank line ending the headers; a body is never read. Each wait
        // lasts up to 5 s, and on timeout or close the request is handled with whatever arrived.
        while (request.find("\r\n\r\n") == std::string::npos) {
            pollfd in{connection, POLLIN, 0};
            if (::poll(&in, 1, 5000) <= 0) {
                break;
            }
            const ssize_t got = ::read(connection, buffer, sizeof buffer);
            if (got <= 0) {
                break;
            }
            request.append(buffer, static_cast<size_t>(got));
        }
        // Counted even when the request was incomplete or malformed.
        ++requests_;
        const auto firstSpace = request.find(' ');
        const auto secondSpace = request.find(' ', firstSpace + 1);
        // The target between the first two spaces: "GET /version.txt HTTP/1.1" gives
        // "/version.txt"; a query string stays part of it, and a line without two spaces gives "".
        const std::string path = firstSpace == std::string::npos || secondSpace == std::string::npos
                                     ? std::string()
                                     : request.substr(firstSpace + 1, secondSpace - firstSpace - 1);
        // The default Answer is 404 with an empty body, the reply to any path never set.
        Answer answer;
        {
            std::lock_guard lock(mutex_);
            if (auto it = answers_.find(path); it != answers_.end()) {
                // Copied under the lock so the reply is built and sent without holding it.
                answer = it->second;
            }
        }
        if (answer.hang) {
            // Kept open and never read again; closed only when the loop ends.
            held.push_back(connection);
            continue;
        }
        const std::string reply = "HTTP/1.0 " + std::to_string(answer.status) +
                                  " Test\r\nContent-Type: text/plain\r\n" +
                                  "Content-Length: " + std::to_string(answer.body.size()) +
                                  "\r\nConnection: close\r\n\r\n" + answer.body;
        size_t sent = 0;
        while (sent < reply.size()) {
            // MSG_NOSIGNAL turns a client that hung up into an error return instead of SIGPIPE
            // ending the process; partial sends are continued until all is sent.
            const ssize_t n = ::send(connection, reply.data() + sent, reply.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) {
                break;
            }
            sent += static_cast<size_t>(n);
        }
        ::close(connection);
    }
    for (int connection : held) {
        ::close(connection);
    }
}

}  // namespace tavrin::test
