#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <new>
#include <optional>
#include <regex>
#include <thread>

#include "platform/diagnostics/Diagnostics.h"
#include "platform/http/HttpServer.h"
#include "tests/platform/http/HttpTestClient.h"
#include "tests/support/Wait.h"

using tavrin::platform::Diagnostics;
using tavrin::platform::HttpConnection;
using tavrin::platform::HttpRequest;
using tavrin::platform::HttpResponse;
using tavrin::platform::HttpServer;
using tavrin::test::HttpTestClient;
using tavrin::test::waitUntil;
using namespace std::chrono_literals;

namespace {

struct Recorded {
    std::mutex mutex;
    std::vector<HttpRequest> requests;
} recorded;

// A successful IPP response to an IPP request body: the request's version and id, the two
// attributes every response starts with.
HttpResponse::Bytes ippSuccessFor(const HttpRequest::Bytes& request) {
    std::string response(
        "\x01\x01\x00\x00\x00\x00\x00\x00\x01\x47\x00\x12"
        "attributes-charset\x00\x05utf-8\x48\x00\x1b"
        "attributes-natural-language\x00\x02"
        "en\x03",
        72);
    for (std::size_t i = 0; i < 8 && i < request.size(); ++i) {
        if (i < 2 || i >= 4) {
            response[i] = static_cast<char>(request[i]);
        }
    }
    return HttpResponse::Bytes(response.begin(), response.end());
}

// The replies to POST "/hold": requests whose handling goes on until the test releases them.
class HeldReplies {
public:
    using Completion = std::function<void(std::optional<HttpResponse>)>;
    void add(Completion completion) {
        std::lock_guard lock(mutex_);
        completions_.push_back(std::move(completion));
    }
    std::size_t size() {
        std::lock_guard lock(mutex_);
        return completions_.size();
    }
    void release() {
        std::vector<Completion> taken;
        {
            std::lock_guard lock(mutex_);
            taken.swap(completions_);
        }
        for (auto& completion : taken) {
            completion(HttpResponse(200));
        }
    }

private:
    std::mutex mutex_;
    std::vector<Completion> completions_;
} heldReplies;

// Declared after a test's server: releases what the test holds before the server goes.
struct ReleaseHeldReplies {
    ~ReleaseHeldReplies() { heldReplies.release(); }
};

// Serves POST "/echo" (the body back), POST "/slow" (after a pause), POST "/deferred" (the body back
// after a pause, from another thread), POST "/hold" (200 once the test releases it), POST "/ipp"
// (records the request and answers IPP success) and 404 elsewhere.
class EchoConnection : public HttpConnection {
public:
    using HttpConnection::HttpConnection;

protected:
    bool supportsMethod(const std::string& method) override {
        return method == "POST" || HttpConnection::supportsMethod(method);
    }
    void processBodyData(const std::uint8_t* data, std::size_t size) override {
        if (currentRequest().target() == "/nomemory") {
            throw std::bad_alloc();  // as a body too large for the memory left
        }
        currentRequest().appendBody(data, size);
    }
    std::optional<HttpResponse> responseForRequest(HttpRequest& request) override {
        if (request.method() != "POST") {
            return std::nullopt;
        }
        if (request.target() == "/ipp") {
            std::lock_guard lock(recorded.mutex);
            recorded.requests.push_back(request);
            return HttpResponse(200, ippSuccessFor(request.body()));
        }
        if (request.target() == "/throw") {
            throw std::bad_alloc();  // as an allocation that fails under memory pressure
        }
        if (request.target() == "/hold") {
            heldReplies.add(deferReply());
            return std::nullopt;
        }
        if (request.target() == "/deferred") {
            // Long work elsewhere: the handler thread goes on meanwhile.
            std::thread([completion = deferReply(), body = request.body()] {
                std::this_thread::sleep_for(1500ms);
                completion(HttpResponse(200, body));
            }).detach();
            return std::nullopt;
        }
        if (request.target() == "/slow") {
            std::this_thread::sleep_for(1500ms);
        } else if (request.target() != "/echo") {
            return std::nullopt;
        }
        return HttpResponse(200, request.body());
    }
};

class HttpServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        {
            std::lock_guard lock(recorded.mutex);
            recorded.requests.clear();  // what earlier tests of the process sent
        }
        server.setConnectionClass<EchoConnection>();
        ASSERT_TRUE(server.start());
        port = server.port();
        ASSERT_NE(port, 0);
    }

    HttpTestClient::Reply exchange(const std::string& bytes, bool headOnly = false) {
        HttpTestClient client(port);
        EXPECT_TRUE(client.send(bytes));
        auto reply = client.read(10s, headOnly);
        EXPECT_TRUE(reply.has_value());
        return reply.value_or(HttpTestClient::Reply{});
    }

    static std::string post(const std::string& target, const std::string& body,
                            const std::string& extra = "") {
        return HttpTestClient::request("POST", target,
                                       "Content-Length: " + std::to_string(body.size()) + "\r\n" + extra) +
               body;
    }

    HttpServer server;
    std::uint16_t port = 0;
};

std::string runCommand(const std::string& command) {
    std::string output;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return output;
    }
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) {
        output.append(buffer, n);
    }
    ::pclose(pipe);
    return output;
}

}  // namespace

TEST_F(HttpServerTest, RepliesCarryTheServersHeaders) {
    const auto reply = exchange(post("/echo", "abc"));
    EXPECT_EQ(reply.statusLine, "HTTP/1.1 200 OK");
    EXPECT_EQ(reply.body, "abc");
    EXPECT_EQ(reply.header("content-length"), "3");
    EXPECT_EQ(reply.header("connection"), "keep-alive");
    EXPECT_EQ(reply.header("accept-ranges"), "bytes");
    EXPECT_FALSE(reply.has("content-type"));
    EXPECT_TRUE(
        std::regex_match(reply.header("date"), std::regex("(Mon|Tue|Wed|Thu|Fri|Sat|Sun), [0-3][0-9] "
                                                          "(Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) "
                                                          "[0-9]{4} [0-2][0-9]:[0-5][0-9]:[0-6][0-9] GMT")))
        << reply.header("date");
    EXPECT_EQ(HttpResponse::formatDate(std::chrono::system_clock::from_time_t(1513001340)),
              "Mon, 11 Dec 2017 14:09:00 GMT");
}

TEST_F(HttpServerTest, ErrorRepliesAndTheirStatusLines) {
    struct Case {
        std::string request;
        std::string statusLine;
        bool closes;
    };
    const std::vector<Case> cases = {
        {HttpTestClient::request("GET", "/echo"), "HTTP/1.1 404 Not Found", false},
        {post("/nowhere", "x"), "HTTP/1.1 404 Not Found", false},
        {HttpTestClient::request("PUT", "/echo", "Content-Length: 5\r\n") + "abcde",
         "HTTP/1.1 405 Method Not Allowed", true},
        {HttpTestClient::request("DELETE", "/echo"), "HTTP/1.1 405 Method Not Allowed", true},
        {HttpTestClient::request("OPTIONS", "*"), "HTTP/1.1 405 Method Not Allowed", true},
        {HttpTestClient::request("post", "/echo", "Content-Length: 0\r\n"), "HTTP/1.1 405 Method Not Allowed",
         true},
        {HttpTestClient::request("POST", "/echo"), "HTTP/1.1 400 Bad Request", true},
        {"NOT A REQUEST\r\n\r\n", "HTTP/1.1 400 Bad Request", true},
        {HttpTestClient::request("GET", "/", "", "HTTP/2.0"), "HTTP/1.1 505 HTTP Version Not Supported",
         true},
        {HttpTestClient::request("GET", "/", "", "HTTP/1.2"), "HTTP/1.1 505 HTTP Version Not Supported",
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.request);
        HttpTestClient client(port);
        ASSERT_TRUE(client.send(c.request));
        const auto reply = client.read();
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->statusLine, c.statusLine);
        EXPECT_EQ(reply->header("content-length"), "0");
        EXPECT_EQ(reply->body, "");
        EXPECT_EQ(reply->header("connection"), c.closes ? "close" : "keep-alive");
        EXPECT_TRUE(reply->has("date"));
        EXPECT_EQ(c.closes, client.closed(c.closes ? 5s : 300ms));
    }
}

TEST_F(HttpServerTest, HeadGets404WithZeroLength) {
    const auto reply = exchange(HttpTestClient::request("HEAD", "/echo"), true);
    EXPECT_EQ(reply.status, 404);
    EXPECT_EQ(reply.header("content-length"), "0");
}

TEST_F(HttpServerTest, OverlongOrTooManyHeadLinesCloseWithoutReply) {
    {
        HttpTestClient client(port);
        client.send("GET /" + std::string(8186, 'a') + "\r\n");  // 8191 bytes before CRLF
        EXPECT_TRUE(client.closedWithoutReply());
    }
    {
        HttpTestClient client(port);
        std::string head = "GET / HTTP/1.1\r\n";
        for (int i = 0; i < 100; ++i) {
            head += "X-Line: " + std::to_string(i) + "\r\n";
        }
        client.send(head + "\r\n");
        EXPECT_TRUE(client.closedWithoutReply());
    }
}

TEST_F(HttpServerTest, KeepAliveFollowsVersionAndConnectionHeader) {
    struct Case {
        std::string version;
        std::string connection;
        bool keepsOpen;
    };
    const std::vector<Case> cases = {
        {"HTTP/1.1", "", true},
        {"HTTP/1.1", "Connection: CLOSE\r\n", false},
        {"HTTP/1.0", "", false},
        {"HTTP/1.0", "Connection: keep-alive\r\n", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.version + " " + c.connection);
        HttpTestClient client(port);
        for (int round = 0; round < (c.keepsOpen ? 2 : 1); ++round) {
            ASSERT_TRUE(client.send(
                HttpTestClient::request("POST", "/echo", c.connection + "Content-Length: 2\r\n", c.version) +
                "hi"));
            const auto reply = client.read();
            ASSERT_TRUE(reply);
            EXPECT_EQ(reply->statusLine, "HTTP/1.1 200 OK");
            EXPECT_EQ(reply->header("connection"), c.keepsOpen ? "keep-alive" : "close");
        }
        EXPECT_EQ(!c.keepsOpen, client.closed(c.keepsOpen ? 300ms : 5s));
    }
}

TEST_F(HttpServerTest, PipelinedRequestsAreAnsweredInOrder) {
    HttpTestClient client(port);
    ASSERT_TRUE(client.send(post("/echo", "one") + post("/nowhere", "") + post("/echo", "three")));
    EXPECT_EQ(client.read()->body, "one");
    EXPECT_EQ(client.read()->status, 404);
    EXPECT_EQ(client.read()->body, "three");
}

TEST_F(HttpServerTest, RangeRequestsGetPartsOfTheBody) {
    const std::string body = "0123456789abcdefghij";
    const auto single = exchange(post("/echo", body, "Range: bytes=2-5\r\n"));
    EXPECT_EQ(single.status, 206);
    EXPECT_EQ(single.header("content-range"), "bytes 2-5/20");
    EXPECT_EQ(single.body, "2345");

    const auto suffix = exchange(post("/echo", body, "Range: bytes=-3\r\n"));
    EXPECT_EQ(suffix.body, "hij");

    const auto multi = exchange(post("/echo", body, "Range: bytes=0-1,18-\r\n"));
    EXPECT_EQ(multi.status, 206);
    std::smatch match;
    const auto type = multi.header("content-type");
    ASSERT_TRUE(std::regex_match(type, match, std::regex("multipart/byteranges; boundary=(.+)")));
    const std::string boundary = match[1];
    EXPECT_EQ(
        multi.body,
        "--" + boundary +
            "\r\nContent-Type: application/octet-stream\r\nContent-Range: bytes 0-1/20\r\n\r\n01\r\n" + "--" +
            boundary +
            "\r\nContent-Type: application/octet-stream\r\nContent-Range: bytes 18-19/20\r\n\r\nij\r\n" +
            "--" + boundary + "--\r\n");

    EXPECT_EQ(exchange(post("/echo", body, "Range: bytes=30-40\r\n")).status, 416);
    EXPECT_EQ(exchange(post("/echo", body, "Range: lines=1-2\r\n")).status, 200);
}

TEST_F(HttpServerTest, ChunkedBodiesReachTheHandlerWhole) {
    HttpTestClient client(port);
    ASSERT_TRUE(client.send(
        HttpTestClient::request("POST", "/echo", "Transfer-Encoding: chunked\r\nExpect: 100-continue\r\n") +
        "4\r\nab"));
    std::this_thread::sleep_for(50ms);  // a chunk split across reads; no interim 100 reply meanwhile
    ASSERT_TRUE(client.send("cd\r\n3\r\nefg\r\n0\r\n\r\n"));
    const auto reply = client.read();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->statusLine, "HTTP/1.1 200 OK");
    EXPECT_EQ(reply->body, "abcdefg");
}

TEST_F(HttpServerTest, CurlPostsChunkedAndPlainBodiesOverBothFamilies) {
    char path[] = "/tmp/tavrin-http-XXXXXX";
    const int fd = ::mkstemp(path);
    ASSERT_GE(fd, 0);
    std::string body(3 * 1024 * 1024 + 17, '\0');
    for (std::size_t i = 0; i < body.size(); ++i) {
        body[i] = static_cast<char>((i * 7919) >> 3);
    }
    ASSERT_EQ(::write(fd, body.data(), body.size()), static_cast<ssize_t>(body.size()));
    ::close(fd);
    for (const std::string host : {"127.0.0.1", "[::1]"}) {
        for (const std::string extra : {"", "-H 'Transfer-Encoding: chunked'"}) {
            SCOPED_TRACE(host + extra);
            const auto echoed = runCommand("curl -s --max-time 20 " + extra + " --data-binary @" + path +
                                           " http://" + host + ":" + std::to_string(port) + "/echo");
            EXPECT_TRUE(echoed == body) << echoed.size();
        }
    }
    ::unlink(path);
}

TEST_F(HttpServerTest, BodiesBeyondTheLimitGet413BeforeTheyAreRead) {
    server.stop();
    server.setMaxBodyBytes(1000);
    ASSERT_TRUE(server.start());
    port = server.port();
    HttpTestClient client(port);
    ASSERT_TRUE(client.send(HttpTestClient::request("POST", "/echo", "Content-Length: 1001\r\n")));
    const auto reply = client.read(5s);  // answered without a byte of the body
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->statusLine, "HTTP/1.1 413 Request Entity Too Large");
    EXPECT_EQ(reply->header("connection"), "close");
    EXPECT_TRUE(client.closed());

    HttpTestClient chunked(port);
    chunked.send(HttpTestClient::request("POST", "/echo", "Transfer-Encoding: chunked\r\n") + "3e8\r\n" +
                 std::string(1000, 'a') + "\r\n1\r\n");
    const auto chunkedReply = chunked.read(5s);
    ASSERT_TRUE(chunkedReply);
    EXPECT_EQ(chunkedReply->status, 413);

    EXPECT_EQ(exchange(post("/echo", std::string(1000, 'b'))).status, 200);
}

TEST_F(HttpServerTest, StalledClientsAndSlowHandlingHoldNoOneElseUp) {
    HttpTestClient stalledHead(port);
    stalledHead.send("POST /echo HTTP/1.1\r\nContent-Le");
    HttpTestClient stalledBody(port);
    stalledBody.send(post("/echo", "").substr(0, 0) +
                     HttpTestClient::request("POST", "/echo", "Content-Length: 100\r\n") + "partial");
    EXPECT_EQ(exchange(post("/echo", "quick")).body, "quick");

    // While one request is being handled, the I/O thread still reads and refuses others.
    HttpTestClient slow(port);
    slow.send(post("/slow", "s"));
    std::this_thread::sleep_for(200ms);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(exchange(HttpTestClient::request("PUT", "/x", "Content-Length: 0\r\n")).status, 405);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
    EXPECT_EQ(slow.read()->status, 200);
}

// A deferred reply holds no other request; before a stop, requests not yet handled get 503 while the
// replies owed still go out.
TEST_F(HttpServerTest, DeferredRepliesHoldNoOneAndGoOutBeforeAStop) {
    HttpTestClient deferred(port);
    deferred.send(post("/deferred", "late"));
    HttpTestClient kept(port);
    kept.send(post("/echo", "first"));
    EXPECT_EQ(kept.read(1s)->body, "first");  // answered while the deferred work runs

    server.refuseNewRequests();
    kept.send(post("/echo", "second"));
    EXPECT_EQ(kept.read()->status, 503);
    EXPECT_FALSE(HttpTestClient(port).connected());
    EXPECT_TRUE(server.waitForReplies(10s));
    EXPECT_EQ(deferred.read()->body, "late");
    server.stop();
}

TEST_F(HttpServerTest, StopClosesConnectionsAndAStartReusesThePort) {
    HttpTestClient idle(port);
    ASSERT_TRUE(idle.send(post("/echo", "x")));
    ASSERT_TRUE(idle.read());
    server.stop();
    EXPECT_FALSE(server.isRunning());
    EXPECT_EQ(server.port(), 0);
    EXPECT_TRUE(idle.closed(2s));
    EXPECT_FALSE(HttpTestClient(port).connected());

    server.setPort(port);
    ASSERT_TRUE(server.start());
    EXPECT_EQ(server.port(), port);
    HttpTestClient v6(port, "::1");
    ASSERT_TRUE(v6.connected());
    v6.send(post("/echo", "again"));
    EXPECT_EQ(v6.read()->body, "again");
}

// A stop and start (as on a wake) closes idle connections, but one whose request is still being
// handled keeps its connection: it gets its reply, marked as the last, and waitForReplies() waits for
// it meanwhile.
TEST_F(HttpServerTest, ARestartAnswersTheRequestsBeingHandled) {
    HttpTestClient idle(port);
    ASSERT_TRUE(idle.send(post("/echo", "x")));
    ASSERT_TRUE(idle.read());
    HttpTestClient deferred(port);
    ASSERT_TRUE(deferred.send(post("/deferred", "late")));
    for (int i = 0; i < 500 && server.waitForReplies(0ms); ++i) {  // until it is handed over
        std::this_thread::sleep_for(10ms);
    }
    server.stop();
    EXPECT_TRUE(idle.closed(2s));
    EXPECT_FALSE(server.waitForReplies(100ms));
    server.setPort(port);
    ASSERT_TRUE(server.start());

    const auto reply = deferred.read();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->body, "late");
    EXPECT_EQ(reply->header("connection"), "close");
    EXPECT_TRUE(deferred.closed(2s));
    EXPECT_TRUE(server.waitForReplies(10s));
    HttpTestClient after(port);
    ASSERT_TRUE(after.send(post("/echo", "again")));
    EXPECT_EQ(after.read()->body, "again");
}

// The sockets a process holds open.
int socketsHeldBy(pid_t pid) {
    namespace fs = std::filesystem;
    int sockets = 0;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
        sockets += fs::read_symlink(entry.path(), error).string().starts_with("socket:") ? 1 : 0;
    }
    return sockets;
}

// A program started meanwhile (the gray filter of a job, an application that opens one) holds none
// of the server's sockets: a restart listens on the same port again, and a connection the server
// closes is closed for its client.
TEST_F(HttpServerTest, ProgramsStartedMeanwhileHoldNoSocketOfTheServer) {
    HttpTestClient idle(port);
    ASSERT_TRUE(idle.send(post("/echo", "x")));
    ASSERT_TRUE(idle.read());
    pid_t child = -1;
    char sleepName[] = "sleep";
    char seconds[] = "60";
    char* argv[] = {sleepName, seconds, nullptr};
    ASSERT_EQ(::posix_spawnp(&child, "sleep", nullptr, nullptr, argv, environ), 0);
    // The kernel lets the parent go on before the new program's descriptors marked close-on-exec are
    // closed: on a busy machine the child holds copies of them for a moment after posix_spawn returns.
    for (int i = 0; i < 200 && socketsHeldBy(child) > 0; ++i) {
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(socketsHeldBy(child), 0);
    server.stop();
    EXPECT_TRUE(idle.closed(2s));
    server.setPort(port);
    EXPECT_TRUE(server.start());
    EXPECT_EQ(server.port(), port);
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
}

TEST(HttpServer, StartFailsOnAPortInUse) {
    HttpServer first;
    ASSERT_TRUE(first.start());
    HttpServer second;
    second.setPort(first.port());
    std::string error;
    EXPECT_FALSE(second.start(&error));
    EXPECT_FALSE(second.isRunning());
    EXPECT_NE(error.find("in use"), std::string::npos) << error;
}

TEST_F(HttpServerTest, IpptoolSendsAChunkedPrintJobWhole) {
    char path[] = "/tmp/tavrin-ipptool-XXXXXX";
    const int fd = ::mkstemp(path);
    ASSERT_GE(fd, 0);
    std::string document = "%PDF-1.4\n";
    for (int i = 0; i < 20000; ++i) {
        document += "line " + std::to_string(i) + " of a document that spans several chunks\n";
    }
    ASSERT_EQ(::write(fd, document.data(), document.size()), static_cast<ssize_t>(document.size()));
    ::close(fd);
    const auto output = runCommand("ipptool -c -T 20 -f " + std::string(path) +
                                   " ipp://127.0.0.1:" + std::to_string(port) + "/ipp print-job.test 2>&1");
    ::unlink(path);
    std::lock_guard lock(recorded.mutex);
    ASSERT_EQ(recorded.requests.size(), 1u) << output;
    const auto& request = recorded.requests[0];
    EXPECT_TRUE(request.isChunked());
    const std::string body(request.body().begin(), request.body().end());
    ASSERT_GT(body.size(), document.size());
    EXPECT_EQ(body.substr(2, 2), std::string("\x00\x02", 2));  // Print-Job
    EXPECT_TRUE(body.compare(body.size() - document.size(), document.size(), document) == 0);
    EXPECT_NE(output.find("successful-ok"), std::string::npos) << output;
}

// A head line that does not arrive within the line time and an idle kept-alive connection are both
// closed without a reply once it has passed, while a connection that keeps working stays. The line time
// (30 s unless set) is shortened to a second here.
TEST_F(HttpServerTest, HeadLinesAndIdleConnectionsTimeOutAfterTheLineTime) {
    EXPECT_EQ(HttpServer::ConnectionLimits{}.lineTime, 30s);
    HttpServer::ConnectionLimits limits;
    limits.lineTime = 1s;
    server.stop();
    server.setConnectionLimits(limits);
    ASSERT_TRUE(server.start());
    port = server.port();

    const auto start = std::chrono::steady_clock::now();
    HttpTestClient stalled(port);
    stalled.send("POST /echo HTTP/1.1\r\nContent-Length: 1\r\nX-Half: ");
    HttpTestClient idle(port);
    idle.send(post("/echo", "x"));
    ASSERT_TRUE(idle.read());
    HttpTestClient busy(port);
    std::thread keeper([&] {
        for (int i = 0; i < 8; ++i) {  // a request every 250 ms keeps this one open past the line time
            busy.send(post("/echo", "y"));
            EXPECT_TRUE(busy.read());
            std::this_thread::sleep_for(250ms);
        }
    });
    EXPECT_TRUE(stalled.closedWithoutReply(10s));
    const auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_GE(elapsed, 1s);
    EXPECT_LT(elapsed, 5s);  // the line time ended it, not the head's 60 s
    EXPECT_TRUE(idle.closedWithoutReply(3s));
    keeper.join();
    busy.send(post("/echo", "z"));
    const auto last = busy.read();
    ASSERT_TRUE(last);
    EXPECT_EQ(last->body, "z");
}

namespace {

// A server that counts its reports of connections closed over the limits.
class LimitedServer : public HttpServer {
public:
    LimitedServer() { setConnectionClass<EchoConnection>(); }
    ~LimitedServer() override { shutDown(); }
    std::size_t reports() const { return reports_; }
    std::size_t closed() const { return closed_; }

protected:
    void connectionsLimited(const std::string&, std::size_t closed) override {
        ++reports_;
        closed_ += closed;
    }

private:
    std::atomic<std::size_t> reports_{0};
    std::atomic<std::size_t> closed_{0};
};

std::string headAndOneByte() {
    return HttpTestClient::request("POST", "/echo", "Content-Length: 1000\r\n") + "x";
}

std::string holdRequest() {
    return HttpTestClient::request("POST", "/hold", "Content-Length: 0\r\n");
}

}  // namespace

// Connections beyond the limits, per peer and in all, are closed at once and reported at most once a
// second, while other peers are still served. The connections held wait for the replies to their
// requests, so none of them makes room.
TEST(HttpServerLimits, ConnectionsBeyondTheLimitsAreClosedAtOnce) {
    LimitedServer server;
    HttpServer::ConnectionLimits limits;
    limits.maxConnectionsPerPeer = 4;
    limits.maxConnections = 6;
    server.setConnectionLimits(limits);
    ASSERT_TRUE(server.start());
    ReleaseHeldReplies release;
    std::vector<std::unique_ptr<HttpTestClient>> held;
    for (int i = 0; i < 4; ++i) {
        held.push_back(std::make_unique<HttpTestClient>(server.port()));
        ASSERT_TRUE(held.back()->send(holdRequest()));
    }
    ASSERT_TRUE(waitUntil([] { return heldReplies.size() == 4; }));
    for (int i = 0; i < 20; ++i) {  // a peer past its share
        HttpTestClient excess(server.port());
        excess.send(headAndOneByte());
        EXPECT_TRUE(excess.closedWithoutReply(10s)) << i;
    }
    HttpTestClient other(server.port(), "::1");  // another peer is served
    other.send(HttpTestClient::request("POST", "/echo", "Content-Length: 6\r\n") + "served");
    const auto reply = other.read(10s);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->body, "served");
    other.send(holdRequest());  // no connection left to give way to a newcomer
    HttpTestClient second(server.port(), "::1");
    second.send(holdRequest());
    ASSERT_TRUE(waitUntil([] { return heldReplies.size() == 6; }));
    HttpTestClient beyondAll(server.port(), "::1");  // the seventh connection: beyond the total
    beyondAll.send(headAndOneByte());
    EXPECT_TRUE(beyondAll.closedWithoutReply(10s));
    EXPECT_EQ(server.closed() > 0, true);
    EXPECT_LE(server.reports(), server.closed());
    EXPECT_LT(server.reports(), 21u);  // at most one a second, not one per connection
}

// A request head must be whole within its deadline however its lines trickle in, and a body may not
// stall: either connection is closed without a reply.
TEST(HttpServerLimits, TricklingHeadsAndStalledBodiesAreClosed) {
    LimitedServer server;
    HttpServer::ConnectionLimits limits;
    limits.headTime = 2s;
    limits.bodyIdleTime = 2s;
    server.setConnectionLimits(limits);
    ASSERT_TRUE(server.start());
    HttpTestClient stalledBody(server.port());
    stalledBody.send(headAndOneByte());
    HttpTestClient trickle(server.port());
    trickle.send("POST /echo HTTP/1.1\r\n");
    bool closed = false;
    for (int i = 0; i < 60 && !closed; ++i) {  // a header line every half second: each in time
        trickle.send("X-Line-" + std::to_string(i) + ": x\r\n");
        closed = trickle.closed(500ms);
    }
    EXPECT_TRUE(closed);
    EXPECT_TRUE(stalledBody.closedWithoutReply(30s));
}

// A body trickled below the floor is closed at the end of a span of the body idle time, though it never
// pauses that long, while one that keeps the pace over each span, a pause included, is served. Spans of
// 2 s here, with a floor of 200 bytes a second: 400 bytes a span.
TEST(HttpServerLimits, BodiesBelowTheFloorAreClosed) {
    LimitedServer server;
    HttpServer::ConnectionLimits limits;
    limits.bodyIdleTime = 2s;
    limits.minBodyBytesPerSecond = 200;
    server.setConnectionLimits(limits);
    ASSERT_TRUE(server.start());
    HttpTestClient slow(server.port());
    ASSERT_TRUE(slow.send(HttpTestClient::request("POST", "/echo", "Content-Length: 100000\r\n")));
    std::atomic<bool> slowClosed{false};
    std::thread trickle([&] {
        for (int i = 0; i < 75 && !slowClosed; ++i) {  // 20 bytes every 200 ms: 100 a second, for 15 s
            slow.send(std::string(20, 's'));
            slowClosed = slow.closed(200ms);
        }
    });
    HttpTestClient paced(server.port());
    ASSERT_TRUE(paced.send(HttpTestClient::request("POST", "/echo", "Content-Length: 3000\r\n") +
                           std::string(500, 'p')));
    std::this_thread::sleep_for(1500ms);  // a pause, then 500 bytes every 300 ms into the next span
    for (int i = 0; i < 5; ++i) {
        paced.send(std::string(500, 'p'));
        std::this_thread::sleep_for(300ms);
    }
    const auto reply = paced.read(10s);
    trickle.join();
    EXPECT_TRUE(slowClosed);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->body, std::string(3000, 'p'));
}

// A peer at its share makes room from the connection whose body arrives slowest (not the oldest body),
// never from one whose request is being handled: its client still gets the reply.
TEST(HttpServerLimits, AFullShareMakesRoomFromItsSlowestBody) {
    LimitedServer server;
    HttpServer::ConnectionLimits limits;
    limits.maxConnectionsPerPeer = 3;
    server.setConnectionLimits(limits);
    ASSERT_TRUE(server.start());
    ReleaseHeldReplies release;
    HttpTestClient inFlight(server.port());
    ASSERT_TRUE(inFlight.send(holdRequest()));
    ASSERT_TRUE(waitUntil([] { return heldReplies.size() == 1; }));
    HttpTestClient steady(server.port());
    ASSERT_TRUE(steady.send(HttpTestClient::request("POST", "/echo", "Content-Length: 20000\r\n") +
                            std::string(10000, 'a')));
    HttpTestClient trickling(server.port());
    ASSERT_TRUE(trickling.send(headAndOneByte()));
    // Until the trickling body has gone on for the grace, the steady one, begun a moment earlier, is the
    // only one that may make room: newcomers come once both have, with a margin for the server's reading.
    std::this_thread::sleep_for(HttpServer::bodyPaceGrace + 1s);
    std::optional<HttpTestClient::Reply> served;
    for (int attempt = 0; attempt < 100 && !served; ++attempt) {
        HttpTestClient newcomer(server.port());
        newcomer.send(HttpTestClient::request("POST", "/echo", "Content-Length: 2\r\n") + "hi");
        served = newcomer.read(2s);
        if (!served) {
            std::this_thread::sleep_for(100ms);
        }
    }
    ASSERT_TRUE(served);
    EXPECT_EQ(served->body, "hi");
    EXPECT_TRUE(trickling.closedWithoutReply(10s));
    ASSERT_TRUE(steady.send(std::string(10000, 'a')));
    const auto steadyReply = steady.read(10s);
    ASSERT_TRUE(steadyReply);
    EXPECT_EQ(steadyReply->body.size(), 20000u);
    heldReplies.release();
    const auto heldReply = inFlight.read(10s);
    ASSERT_TRUE(heldReply);
    EXPECT_EQ(heldReply->status, 200);
}

// Bodies held in memory across all connections have a ceiling: the request that would pass it gets
// 503 and is closed; the others go on.
TEST(HttpServerLimits, BodiesPastTheBufferedCeilingGet503) {
    LimitedServer server;
    HttpServer::ConnectionLimits limits;
    limits.maxBufferedBodyBytes = 100'000;
    server.setConnectionLimits(limits);
    ASSERT_TRUE(server.start());
    HttpTestClient first(server.port());
    first.send(HttpTestClient::request("POST", "/echo", "Content-Length: 90000\r\n") +
               std::string(60'000, 'a'));
    for (int i = 0; i < 200 && server.bufferedBodyBytes() < 60'000; ++i) {
        std::this_thread::sleep_for(50ms);
    }
    HttpTestClient second(server.port());
    second.send(HttpTestClient::request("POST", "/echo", "Content-Length: 90000\r\n") +
                std::string(60'000, 'b'));
    const auto refused = second.read(10s);
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 503);
    EXPECT_EQ(refused->header("connection"), "close");
    for (int i = 0; i < 200 && server.bufferedBodyBytes() > 60'000; ++i) {  // the refused body is let go
        std::this_thread::sleep_for(50ms);
    }
    first.send(std::string(30'000, 'a'));
    const auto served = first.read(10s);
    ASSERT_TRUE(served);
    EXPECT_EQ(served->body.size(), 90'000u);
    for (int i = 0; i < 200 && server.bufferedBodyBytes() > 0; ++i) {
        std::this_thread::sleep_for(50ms);
    }
    EXPECT_EQ(server.bufferedBodyBytes(), 0u);
}

// A request whose handling throws (an allocation that failed) gets 500, and the server goes on.
TEST_F(HttpServerTest, HandlingThatThrowsGets500AndTheServerGoesOn) {
    EXPECT_EQ(exchange(post("/throw", "x")).status, 500);
    EXPECT_EQ(exchange(post("/echo", "after")).body, "after");
}

namespace {

// Collects what the server reports through the diagnostics hook while it lives.
class DiagnosticsRecorder {
public:
    DiagnosticsRecorder() {
        Diagnostics::setReporter([this](std::string_view where, std::string_view what) {
            std::lock_guard lock(mutex_);
            reports_.push_back(std::string(where) + ": " + std::string(what));
        });
    }
    ~DiagnosticsRecorder() { Diagnostics::setReporter(nullptr); }
    bool heard(const std::string& text) {
        std::lock_guard lock(mutex_);
        for (const auto& report : reports_) {
            if (report.find(text) != std::string::npos) {
                return true;
            }
        }
        return false;
    }

private:
    std::mutex mutex_;
    std::vector<std::string> reports_;
};

}  // namespace

// A connection that cannot be set up (its construction throws) is dropped and reported; the server
// goes on accepting, and the peer's share of connections is whole again.
TEST(HttpServerFailures, AConnectionThatCannotBeMadeLeavesTheNextOnesServed) {
    DiagnosticsRecorder diagnostics;
    HttpServer server;
    HttpServer::ConnectionLimits limits;
    limits.maxConnectionsPerPeer = 1;
    server.setConnectionLimits(limits);
    std::atomic<int> made{0};
    server.setConnectionFactory(
        [&made](HttpServer& owner, HttpConnection::Socket socket) -> std::shared_ptr<HttpConnection> {
            if (made++ == 0) {
                throw std::bad_alloc();
            }
            return std::make_shared<EchoConnection>(owner, std::move(socket));
        });
    ASSERT_TRUE(server.start());
    HttpTestClient dropped(server.port());
    EXPECT_TRUE(dropped.closedWithoutReply(10s));
    HttpTestClient next(server.port());
    ASSERT_TRUE(next.send(HttpTestClient::request("POST", "/echo", "Content-Length: 4\r\n") + "next"));
    const auto reply = next.read(10s);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->body, "next");
    EXPECT_TRUE(diagnostics.heard("HttpServer::accept: std::bad_alloc"));
}

// A body that cannot be held (no memory for it) is answered 503 at once and reported, not left to
// a time-out.
TEST_F(HttpServerTest, ABodyThatCannotBeHeldGets503AtOnce) {
    DiagnosticsRecorder diagnostics;
    HttpTestClient client(port);
    ASSERT_TRUE(client.send(HttpTestClient::request("POST", "/nomemory", "Content-Length: 100000\r\n") +
                            std::string(1000, 'x')));
    const auto reply = client.read(5s);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 503);
    EXPECT_EQ(reply->header("connection"), "close");
    EXPECT_TRUE(diagnostics.heard("dropped: std::bad_alloc"));
    EXPECT_EQ(exchange(post("/echo", "after")).body, "after");
    for (int i = 0; i < 100 && server.bufferedBodyBytes() > 0; ++i) {
        std::this_thread::sleep_for(50ms);
    }
    EXPECT_EQ(server.bufferedBodyBytes(), 0u);
}
