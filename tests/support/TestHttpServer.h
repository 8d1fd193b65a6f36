#pragma once

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <thread>

namespace tavrin::test {

/// A tiny HTTP/1.0 server on 127.0.0.1 (a port the system picks) for tests of HTTP clients: each path
/// answers what the test set (status and body); an unknown path answers 404; a path set to hang
/// accepts the request and never answers. One thread; one request per connection. The constructor sets
/// no_proxy for 127.0.0.1, so that HTTP clients never send the test's requests to a proxy.
///
///   TestHttpServer server;
///   server.set("/version.txt", 200, "56000\n");
///   fetch(server.url("/version.txt"));
class TestHttpServer {
public:
    TestHttpServer();
    ~TestHttpServer();
    TestHttpServer(const TestHttpServer&) = delete;
    TestHttpServer& operator=(const TestHttpServer&) = delete;

    void set(const std::string& path, int status, const std::string& body);
    /// Requests for `path` are read and never answered (until the server ends).
    void hang(const std::string& path);

    int port() const { return port_; }
    std::string url(const std::string& path) const;
    /// How many requests arrived.
    int requests() const { return requests_; }

private:
    struct Answer {
        int status = 404;
        std::string body;
        bool hang = false;
    };
    void serve();

    int listener_ = -1;
    int port_ = 0;
    int stopPipe_[2] = {-1, -1};
    std::atomic<int> requests_{0};
    std::mutex mutex_;
    std::map<std::string, Answer> answers_;
    std::thread thread_;
};

}  // namespace tavrin::test
