#pragma once

#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/http/HttpRequest.h"
#include "platform/http/HttpRequestReader.h"
#include "platform/http/HttpResponse.h"

namespace tavrin::platform {

class HttpServer;

/// One accepted client connection of an HttpServer. The server creates one per accepted socket
/// (through its connection factory) and drives it; subclasses change what it answers through the
/// hooks below.
///
/// Threads. Socket I/O, the method hook and the body hook run on the server's I/O thread, which
/// never waits for request handling. Once a request's head and body are complete, the response
/// hook and the header hook run on the server's single handler thread, which handles the complete
/// requests of all connections one at a time, in the order they completed; a response hook whose
/// work is long defers its reply (deferReply()) and does that work elsewhere. A connection reads its
/// next request only after the reply to the previous one is written, so its hooks never overlap.
class HttpConnection : public std::enable_shared_from_this<HttpConnection> {
public:
    using Socket = boost::asio::ip::tcp::socket;

    HttpConnection(HttpServer& server, Socket socket);
    virtual ~HttpConnection();
    HttpConnection(const HttpConnection&) = delete;
    HttpConnection& operator=(const HttpConnection&) = delete;

    HttpServer& server() const { return server_; }
    /// The peer's address as text ("127.0.0.1", "::1").
    const std::string& peerAddress() const { return peerAddress_; }

    /// The connection rule: whether the connection is closed after a reply with this status to this
    /// request. Always after 400, 405, 413, 503 and 505; otherwise when the request does not ask to keep
    /// it open (HTTP/1.1 "Connection: close", HTTP/1.0 without "Connection: Keep-Alive").
    static bool closesAfterReply(const HttpRequest* request, int statusCode);
    /// Sets "Connection" ("close" or "keep-alive") by the connection rule unless the reply has one.
    static void setConnectionHeader(const HttpRequest* request, HttpResponse& response);

protected:
    /// The request being read, head and body; what the body hook appends to.
    HttpRequest& currentRequest() { return reader_.request(); }

    /// Whether a method is served; others get 405 once the head is read. I/O thread.
    virtual bool supportsMethod(const std::string& method);
    /// Receives each piece of the request body (at most 512 KiB) as it arrives. The base keeps
    /// nothing. I/O thread. When it throws (no memory for the body), the request is answered 503, the
    /// connection is closed and the failure goes to the diagnostics.
    virtual void processBodyData(const std::uint8_t* data, std::size_t size);
    /// The reply to a complete request, or nothing for 404. Handler thread. A request whose handling
    /// throws is answered 500 (and the server goes on).
    virtual std::optional<HttpResponse> responseForRequest(HttpRequest& request);
    /// Last change to a reply's header fields before the server adds its own. The base sets
    /// "Connection" by the connection rule when it is not set yet. Handler thread.
    virtual void prepareResponseHeaders(const HttpRequest& request, HttpResponse& response);
    /// The same for an error reply (404 and 500 on the handler thread, 503 while the server finishes
    /// its replies; 400, 405, 413 and 505 refused while reading on the I/O thread). `request` is null
    /// when the head could not be read.
    virtual void prepareErrorResponseHeaders(const HttpRequest* request, HttpResponse& response);

    /// Sends a reply when called, once, from any thread: the response, or nothing for 404.
    using ReplyCompletion = std::function<void(std::optional<HttpResponse>)>;
    /// Called inside responseForRequest() for work that must not hold the handler thread (it handles
    /// the requests of every connection): the reply is sent when the completion answered here is
    /// called, and what responseForRequest() returns is ignored. The header hooks then run on the
    /// calling thread. The request's body stays accounted with the server until then, and the
    /// connection reads no further request before it. Handler thread, at most once per request.
    ReplyCompletion deferReply();

private:
    friend class HttpServer;

    void start();
    void close();
    void readMore();
    void process();
    void processInput();
    void handOver(HttpRequest request);
    struct Pending;
    // Sends the reply to a handed-over request (any thread): headers, range, connection rule.
    void complete(const HttpRequest& request, std::optional<HttpResponse> response, bool isError);
    // Completes `pending` unless it was answered already (any thread); no response is 404.
    void answer(Pending& pending, std::optional<HttpResponse> response, bool isError);
    void settleReply();
    void refuse(int statusCode, const HttpRequest* request);
    void send(HttpResponse response, bool headOnly, bool closeAfter);
    void writeBody(std::size_t offset);
    void finishReply();
    void lingerAndClose();
    void drain(std::size_t drained);
    void setDeadline(std::chrono::steady_clock::time_point deadline);
    void clearDeadline() { setDeadline(std::chrono::steady_clock::time_point::max()); }
    void onTimer();
    // The body of an accepted head begins: its pace is measured from now.
    void beginBody(std::chrono::steady_clock::time_point now);
    // At the end of a span of the body idle time: whether the body kept the floor's pace within it;
    // if so the next span begins.
    bool endBodySpan(std::chrono::steady_clock::time_point now);
    // The body's bytes a second over the span under way and the one before it, for the server's
    // choice of the connection that makes room; nothing when no body is being read, or it began
    // less than HttpServer::bodyPaceGrace ago.
    std::optional<double> bodyPace(std::chrono::steady_clock::time_point now) const;

    HttpServer& server_;
    std::uint64_t id_ = 0;  // the server's name for it; 0 until the server has entered it
    Socket socket_;
    boost::asio::steady_timer timer_;
    boost::asio::steady_timer replyTimer_;  // holds a reply with a send delay
    std::chrono::steady_clock::time_point deadline_ = std::chrono::steady_clock::time_point::max();
    bool timerWaiting_ = false;
    std::chrono::steady_clock::time_point timerExpiry_;  // of the wait in progress
    std::string peerAddress_;
    HttpRequestReader reader_;
    std::vector<char> input_;  // bytes read and not yet used by the reader
    std::size_t linesSeen_ = SIZE_MAX;
    bool readingHead_ = false;  // a request head has begun and not yet ended
    std::chrono::steady_clock::time_point headDeadline_ = std::chrono::steady_clock::time_point::max();
    std::uint64_t bodyBytesHeld_ = 0;  // of the request being read, accounted with the server
    // The body being read (of a head accepted, until the request is complete or refused).
    bool readingBody_ = false;
    std::chrono::steady_clock::time_point bodyBegan_;
    std::chrono::steady_clock::time_point bodyIdleDeadline_;  // the last piece plus the idle time
    std::chrono::steady_clock::time_point spanBegan_;         // the span under way
    std::uint64_t spanBytes_ = 0;
    std::chrono::steady_clock::time_point paceSince_;  // the start of the span before, or of the body
    std::uint64_t paceBytes_ = 0;                      // of the span before
    bool closed_ = false;
    bool replyOwed_ = false;        // a request was handed over and its reply is not written yet
    bool closeAfterReply_ = false;  // the server stopped: the owed reply is the last one
    // The request in responseForRequest() (handler thread), for deferReply().
    std::shared_ptr<Pending> pending_;

    // The reply being written.
    std::string replyHead_;
    HttpResponse::Bytes replyBody_;
    bool replyCloses_ = false;
};

}  // namespace tavrin::platform
