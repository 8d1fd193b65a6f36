#include "platform/http/HttpConnection.h"

#include <algorithm>
#include <array>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <stdexcept>
#include <utility>

#include "platform/diagnostics/Diagnostics.h"
#include "platform/http/HttpServer.h"

namespace tavrin::platform {

namespace asio = boost::asio;

namespace {

constexpr std::size_t headReadBytes = 16 * 1024;
constexpr std::size_t bodyReadBytes = 256 * 1024;
constexpr std::size_t writePieceBytes = 512 * 1024;
constexpr std::size_t smallBodyBytes = 64 * 1024;  // written together with the head

}  // namespace

HttpConnection::HttpConnection(HttpServer& server, Socket socket)
    : server_(server),
      socket_(std::move(socket)),
      timer_(socket_.get_executor()),
      replyTimer_(socket_.get_executor()) {
    boost::system::error_code error;
    const auto endpoint = socket_.remote_endpoint(error);
    if (!error) {
        peerAddress_ = endpoint.address().to_string();
    }
    HttpRequestReader::Limits limits;
    limits.maxBodyBytes = server_.maxBodyBytes();
    reader_ = HttpRequestReader(limits);
}

HttpConnection::~HttpConnection() {
    server_.releaseBodyBytes(bodyBytesHeld_);
    settleReply();
    if (!closed_ && id_ != 0) {
        // Dropped without close() (a handler of its own failed): the server forgets it on its thread.
        asio::post(server_.ioContext(), [server = &server_, id = id_] { server->forget(id); });
    }
}

bool HttpConnection::closesAfterReply(const HttpRequest* request, int statusCode) {
    if (request == nullptr || statusCode == 400 || statusCode == 405 || statusCode == 413 ||
        statusCode == 503 || statusCode == 505) {
        return true;
    }
    return !request->wantsKeepAlive();
}

bool HttpConnection::supportsMethod(const std::string& method) {
    return method == "GET" || method == "HEAD";
}

void HttpConnection::processBodyData(const std::uint8_t*, std::size_t) {}

std::optional<HttpResponse> HttpConnection::responseForRequest(HttpRequest&) {
    return std::nullopt;
}

void HttpConnection::setConnectionHeader(const HttpRequest* request, HttpResponse& response) {
    if (!response.hasHeader("Connection")) {
        response.setHeader("Connection",
                           closesAfterReply(request, response.statusCode()) ? "close" : "keep-alive");
    }
}

void HttpConnection::prepareResponseHeaders(const HttpRequest& request, HttpResponse& response) {
    setConnectionHeader(&request, response);
}

void HttpConnection::prepareErrorResponseHeaders(const HttpRequest* request, HttpResponse& response) {
    setConnectionHeader(request, response);
}

// Everything below runs on the server's I/O thread unless it says otherwise.

void HttpConnection::start() {
    boost::system::error_code ignored;
    socket_.set_option(asio::ip::tcp::no_delay(true), ignored);
    process();
}

void HttpConnection::close() {
    if (closed_) {
        return;
    }
    closed_ = true;
    readingBody_ = false;
    boost::system::error_code ignored;
    socket_.shutdown(Socket::shutdown_both, ignored);
    socket_.close(ignored);
    timer_.cancel();
    replyTimer_.cancel();
    server_.releaseBodyBytes(std::exchange(bodyBytesHeld_, 0));
    settleReply();
    server_.forget(id_);
}

void HttpConnection::setDeadline(std::chrono::steady_clock::time_point deadline) {
    deadline_ = deadline;
    if (deadline == std::chrono::steady_clock::time_point::max() ||
        (timerWaiting_ && timerExpiry_ <= deadline)) {
        return;  // a waiting timer fires no later, and rechecks the deadline then
    }
    // An earlier deadline than the waiting timer's: wait for it instead (the later wait is cancelled).
    timerWaiting_ = true;
    timerExpiry_ = deadline;
    timer_.expires_at(deadline);
    timer_.async_wait([self = shared_from_this(), deadline](const boost::system::error_code&) {
        if (self->timerExpiry_ != deadline || !self->timerWaiting_) {
            return;  // superseded by a wait for an earlier deadline
        }
        self->timerWaiting_ = false;
        self->onTimer();
    });
}

void HttpConnection::onTimer() {
    if (closed_ || deadline_ == std::chrono::steady_clock::time_point::max()) {
        return;
    }
    const auto now = std::chrono::steady_clock::now();
    const auto span = server_.connectionLimits().bodyIdleTime;
    if (readingBody_ && now >= spanBegan_ + span) {
        if (!endBodySpan(now)) {
            close();  // a body trickled below the floor: no reply, as for a stalled one
            return;
        }
        deadline_ = std::min(bodyIdleDeadline_, spanBegan_ + span);
    }
    if (now >= deadline_) {
        close();  // a head line, a body's pause or a reply head that took too long: no reply
        return;
    }
    setDeadline(deadline_);
}

void HttpConnection::beginBody(std::chrono::steady_clock::time_point now) {
    readingBody_ = true;
    bodyBegan_ = spanBegan_ = paceSince_ = now;
    spanBytes_ = paceBytes_ = 0;
}

bool HttpConnection::endBodySpan(std::chrono::steady_clock::time_point now) {
    const auto& limits = server_.connectionLimits();
    const auto seconds = static_cast<std::uint64_t>(std::max<std::int64_t>(limits.bodyIdleTime.count(), 1));
    if (spanBytes_ / seconds < limits.minBodyBytesPerSecond) {  // spanBytes_ < floor x seconds, no overflow
        return false;
    }
    paceSince_ = spanBegan_;
    paceBytes_ = spanBytes_;
    spanBegan_ = now;
    spanBytes_ = 0;
    return true;
}

std::optional<double> HttpConnection::bodyPace(std::chrono::steady_clock::time_point now) const {
    if (!readingBody_ || now - bodyBegan_ < HttpServer::bodyPaceGrace) {
        return std::nullopt;
    }
    const std::chrono::duration<double> measured = now - paceSince_;
    return static_cast<double>(paceBytes_ + spanBytes_) / measured.count();
}

// Closing with unread request bytes would reset the connection and could destroy the reply on its
// way to the client: stop sending, then drop what still arrives for a short while.
void HttpConnection::lingerAndClose() {
    boost::system::error_code ignored;
    socket_.shutdown(Socket::shutdown_send, ignored);
    setDeadline(std::chrono::steady_clock::now() + std::chrono::seconds(2));
    drain(0);
}

void HttpConnection::drain(std::size_t drained) {
    constexpr std::size_t maxDrainBytes = 1024 * 1024;
    if (closed_ || drained > maxDrainBytes) {
        close();
        return;
    }
    input_.resize(headReadBytes);
    socket_.async_read_some(
        asio::buffer(input_),
        [self = shared_from_this(), drained](const boost::system::error_code& error, std::size_t size) {
            if (error) {
                self->close();
                return;
            }
            self->drain(drained + size);
        });
}

void HttpConnection::readMore() {
    const std::size_t used = input_.size();
    const std::size_t room = reader_.isReadingHeadLine() ? headReadBytes : bodyReadBytes;
    input_.resize(used + room);
    socket_.async_read_some(
        asio::buffer(input_.data() + used, room),
        [self = shared_from_this(), used](const boost::system::error_code& error, std::size_t size) {
            self->input_.resize(used + size);
            if (error || self->closed_) {
                self->close();  // the client went away: nothing to tell anyone
                return;
            }
            self->process();
        });
}

// A step that fails (an allocation for a large body under memory pressure) ends the request at once
// with 503, told to the diagnostics, rather than leaving the client waiting for a time-out.
void HttpConnection::process() {
    try {
        processInput();
    } catch (...) {
        Diagnostics::reportCurrentException("HttpConnection: request from " + peerAddress_ + " dropped");
        try {
            server_.releaseBodyBytes(std::exchange(bodyBytesHeld_, 0));
            reader_ = HttpRequestReader();  // frees the body read so far
            input_ = {};
            refuse(503, nullptr);
        } catch (...) {
            close();
        }
    }
}

void HttpConnection::processInput() {
    if (closed_) {
        return;
    }
    std::string_view input(input_.data(), input_.size());
    const auto consume = [&] {
        input_.erase(input_.begin(),
                     input_.begin() + static_cast<std::ptrdiff_t>(input_.size() - input.size()));
    };
    while (true) {
        const auto step = reader_.next(input);
        switch (step.kind) {
            case HttpRequestReader::Step::needMore:
                consume();
                if (reader_.isIdle() && input_.empty() && input_.capacity() > bodyReadBytes) {
                    std::vector<char>().swap(input_);  // an idle connection keeps no large body buffer
                }
                if (reader_.isReadingHeadLine()) {
                    const auto now = std::chrono::steady_clock::now();
                    if (!readingHead_) {  // a new head begins: the whole of it must arrive in time
                        readingHead_ = true;
                        headDeadline_ = now + server_.connectionLimits().headTime;
                    }
                    if (reader_.linesRead() != linesSeen_) {  // a new line begins: its time starts now
                        linesSeen_ = reader_.linesRead();
                        setDeadline(std::min(now + server_.connectionLimits().lineTime, headDeadline_));
                    }
                } else {
                    // A body may pause, but not for long: data arrived, so the idle time starts anew.
                    // Its pace is judged at the end of each span of that time.
                    const auto span = server_.connectionLimits().bodyIdleTime;
                    bodyIdleDeadline_ = std::chrono::steady_clock::now() + span;
                    setDeadline(readingBody_ ? std::min(bodyIdleDeadline_, spanBegan_ + span)
                                             : bodyIdleDeadline_);
                }
                readMore();
                return;
            case HttpRequestReader::Step::head: {
                clearDeadline();
                readingHead_ = false;
                const HttpRequest& request = reader_.request();
                if (!supportsMethod(request.method())) {
                    consume();
                    refuse(405, &request);
                    return;
                }
                if (request.version() != 10 && request.version() != 11) {
                    consume();
                    refuse(505, &request);
                    return;
                }
                if (!request.isChunked() && request.contentLength() > server_.maxBodyBytes()) {
                    consume();
                    refuse(413, &request);
                    return;
                }
                beginBody(std::chrono::steady_clock::now());
                break;
            }
            case HttpRequestReader::Step::bodyPiece:
                // Bodies held across all connections have a ceiling: past it, 503 and close.
                if (!server_.holdBodyBytes(step.piece.size())) {
                    consume();
                    server_.releaseBodyBytes(std::exchange(bodyBytesHeld_, 0));  // the request is dropped
                    refuse(503, &reader_.request());
                    return;
                }
                bodyBytesHeld_ += step.piece.size();
                spanBytes_ += step.piece.size();
                processBodyData(reinterpret_cast<const std::uint8_t*>(step.piece.data()), step.piece.size());
                break;
            case HttpRequestReader::Step::complete:
                consume();
                readingBody_ = false;
                clearDeadline();  // handling has no time limit
                linesSeen_ = SIZE_MAX;
                if (server_.isFinishingReplies()) {
                    refuse(503, &reader_.request());  // the server is about to stop
                    return;
                }
                handOver(reader_.takeRequest());
                return;
            case HttpRequestReader::Step::reject:
                consume();
                if (step.status == 0) {
                    close();
                } else {
                    refuse(step.status, step.status == 400 ? nullptr : &reader_.request());
                }
                return;
        }
    }
}

// A handed-over request until its reply is on its way: the request, its body's accounting, and
// whether a reply was sent for it (a deferred one, or the handler's own after a failure).
struct HttpConnection::Pending {
    struct HeldBody {
        HeldBody(HttpServer& heldBy, std::uint64_t size) : server(heldBy), bytes(size) {}
        ~HeldBody() { server.releaseBodyBytes(bytes); }
        HeldBody(const HeldBody&) = delete;
        HeldBody& operator=(const HeldBody&) = delete;
        HttpServer& server;
        std::uint64_t bytes;
    };
    Pending(HttpRequest handedOver, HttpServer& owner, std::uint64_t bodyBytes)
        : request(std::move(handedOver)), held(std::make_unique<HeldBody>(owner, bodyBytes)) {}
    HttpRequest request;
    std::unique_ptr<HeldBody> held;  // the body stays accounted until its request has been handled
    std::atomic<bool> answered{false};
    bool deferred = false;
};

void HttpConnection::handOver(HttpRequest request) {
    replyOwed_ = true;
    server_.oweReply();
    auto pending = std::make_shared<Pending>(std::move(request), server_, std::exchange(bodyBytesHeld_, 0));
    asio::post(server_.handlerContext(), [self = shared_from_this(), pending]() mutable {
        // Handler thread.
        if (self->server_.isFinishingReplies()) {
            self->answer(*pending, HttpResponse(503), true);
            return;
        }
        std::optional<HttpResponse> response;
        bool isError = false;
        self->pending_ = pending;
        try {
            response = self->responseForRequest(pending->request);
        } catch (...) {
            Diagnostics::reportCurrentException("HttpConnection: handling a request from " +
                                                self->peerAddress_);
            response.emplace(500);  // the request failed; the server goes on
            isError = true;
        }
        self->pending_.reset();
        if (pending->deferred && !isError) {
            return;  // the completion answers
        }
        self->answer(*pending, std::move(response), isError);
    });
}

HttpConnection::ReplyCompletion HttpConnection::deferReply() {
    auto pending = pending_;
    if (!pending) {
        throw std::logic_error("deferReply() outside responseForRequest()");
    }
    pending->deferred = true;
    return [self = shared_from_this(), pending](std::optional<HttpResponse> response) {
        self->answer(*pending, std::move(response), false);
    };
}

// The one reply to a handed-over request, whoever sends it first: the handler, its deferred
// completion, or the refusal while the server finishes. No response is 404.
void HttpConnection::answer(Pending& pending, std::optional<HttpResponse> response, bool isError) {
    if (pending.answered.exchange(true)) {
        return;
    }
    pending.held.reset();
    if (!response) {
        response.emplace(404);
        isError = true;
    }
    complete(pending.request, std::move(response), isError);
}

void HttpConnection::complete(const HttpRequest& request, std::optional<HttpResponse> response,
                              bool isError) {
    if (isError) {
        prepareErrorResponseHeaders(&request, *response);
    } else {
        prepareResponseHeaders(request, *response);
    }
    if (const auto range = request.header("Range")) {
        response->applyRange(*range);
    }
    const bool closeAfter = closesAfterReply(&request, response->statusCode());
    const bool headOnly = request.method() == "HEAD";
    const auto delay = response->sendDelay();
    asio::post(server_.ioContext(), [self = shared_from_this(), response = std::move(*response), headOnly,
                                     closeAfter, delay]() mutable {
        if (delay <= std::chrono::milliseconds(0)) {
            self->send(std::move(response), headOnly, closeAfter);
            return;
        }
        // I/O thread: the reply waits on a timer, the handler thread goes on.
        self->replyTimer_.expires_after(delay);
        self->replyTimer_.async_wait([self, response = std::move(response), headOnly,
                                      closeAfter](const boost::system::error_code& error) mutable {
            if (!error) {
                self->send(std::move(response), headOnly, closeAfter);
            }
        });
    });
}

void HttpConnection::settleReply() {
    if (std::exchange(replyOwed_, false)) {
        server_.settleReply();
    }
}

void HttpConnection::refuse(int statusCode, const HttpRequest* request) {
    readingBody_ = false;
    HttpResponse response(statusCode);
    prepareErrorResponseHeaders(request, response);
    response.setHeader("Connection", "close");
    send(std::move(response), false, true);
}

void HttpConnection::send(HttpResponse response, bool headOnly, bool closeAfter) {
    if (closed_) {
        return;
    }
    if (closeAfterReply_ && !closeAfter) {
        closeAfter = true;
        response.setHeader("Connection", "close");
    }
    replyHead_ = response.serializeHead();
    replyBody_ = headOnly ? HttpResponse::Bytes() : response.takeBody();
    replyCloses_ = closeAfter;
    setDeadline(std::chrono::steady_clock::now() + server_.connectionLimits().lineTime);
    const bool together = replyBody_.size() <= smallBodyBytes;
    std::array<asio::const_buffer, 2> buffers{
        asio::buffer(replyHead_), asio::buffer(replyBody_.data(), together ? replyBody_.size() : 0)};
    asio::async_write(
        socket_, buffers,
        [self = shared_from_this(), together](const boost::system::error_code& error, std::size_t) {
            if (error || self->closed_) {
                self->close();
                return;
            }
            self->clearDeadline();
            if (together) {
                self->finishReply();
            } else {
                self->writeBody(0);
            }
        });
}

void HttpConnection::writeBody(std::size_t offset) {
    if (offset >= replyBody_.size()) {
        finishReply();
        return;
    }
    const std::size_t size = std::min(writePieceBytes, replyBody_.size() - offset);
    asio::async_write(
        socket_, asio::buffer(replyBody_.data() + offset, size),
        [self = shared_from_this(), offset](const boost::system::error_code& error, std::size_t written) {
            if (error || self->closed_) {
                self->close();
                return;
            }
            self->writeBody(offset + written);
        });
}

void HttpConnection::finishReply() {
    replyHead_.clear();
    replyBody_ = {};
    settleReply();
    if (replyCloses_ || closeAfterReply_) {
        lingerAndClose();
        return;
    }
    process();  // the next request, perhaps already read
}

}  // namespace tavrin::platform
