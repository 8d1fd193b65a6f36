#include "platform/http/HttpServer.h"

#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/post.hpp>
#include <cerrno>
#include <future>
#include <utility>

#include "platform/diagnostics/Diagnostics.h"

namespace tavrin::platform {

namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

// The server's sockets are closed on exec: a program the daemon starts (the gray filter, an
// application that opens a job) must not hold the listener, which would keep the port from being
// listened on again after a stop, nor a connection that the server has closed.
void openClosedOnExec(tcp::acceptor& acceptor, const tcp& protocol, boost::system::error_code& ec) {
    const int fd = ::socket(protocol.family(), SOCK_STREAM | SOCK_CLOEXEC, protocol.protocol());
    if (fd < 0) {
        ec.assign(errno, boost::system::system_category());
        return;
    }
    acceptor.assign(protocol, fd, ec);
    if (ec) {
        ::close(fd);
        return;
    }
    acceptor.non_blocking(true, ec);  // the accepts below never wait
}

}  // namespace

HttpServer::HttpServer() : retryV4_(io_), retryV6_(io_) {
    setConnectionClass<HttpConnection>();
    ioWork_.emplace(io_.get_executor());
    handlerWork_.emplace(handler_.get_executor());
    ioThread_ = std::thread([this] { runCatching(io_, "HttpServer I/O thread"); });
    handlerThread_ = std::thread([this] { runCatching(handler_, "HttpServer handler thread"); });
}

HttpServer::~HttpServer() {
    shutDown();
}

// A handler that throws (an allocation that fails under memory pressure) ends only its own work: the
// connection it served is dropped with its last reference, and the thread goes on serving the others.
void HttpServer::runCatching(asio::io_context& context, const char* where) {
    for (;;) {
        try {
            context.run();
            return;
        } catch (...) {
            Diagnostics::reportCurrentException(where);
        }
    }
}

void HttpServer::setConnectionFactory(ConnectionFactory factory) {
    factory_ = std::move(factory);
}

template <typename Fn>
auto HttpServer::runOnIoThread(Fn fn) -> decltype(fn()) {
    std::packaged_task<decltype(fn())()> task(std::move(fn));
    auto result = task.get_future();
    asio::post(io_, [&task] { task(); });
    return result.get();
}

bool HttpServer::start(std::string* error) {
    if (isShutDown()) {
        if (error != nullptr) {
            *error = "the server is shut down";
        }
        return false;
    }
    maxBodyBytes_ = maxBodyOverride_.value_or(defaultMaxBodyBytes);
    finishingReplies_ = false;
    const std::uint16_t requested = requestedPort_;
    const ConnectionLimits limits = requestedLimits_;
    PeerFilter peerFilter = requestedPeerFilter_;
    std::string failure;
    const bool started = runOnIoThread([&]() -> bool {
        if (v4_) {
            return true;
        }
        limits_ = limits;
        peerFilter_ = std::move(peerFilter);
        boost::system::error_code ec;
        auto fail = [&](const char* what) {
            failure = std::string(what) + ": " + ec.message();
            closeListeners();
            return false;
        };
        v4_.emplace(io_);
        openClosedOnExec(*v4_, tcp::v4(), ec);
        if (ec) {
            return fail("IPv4 socket");
        }
        v4_->set_option(tcp::acceptor::reuse_address(true), ec);
        v4_->bind(tcp::endpoint(tcp::v4(), requested), ec);
        if (ec) {
            return fail("IPv4 bind");
        }
        v4_->listen(backlog, ec);
        if (ec) {
            return fail("IPv4 listen");
        }
        const std::uint16_t port = v4_->local_endpoint(ec).port();
        // IPv6 takes the port IPv4 was given; a machine without IPv6 is served over IPv4 alone.
        v6_.emplace(io_);
        openClosedOnExec(*v6_, tcp::v6(), ec);
        if (ec == asio::error::address_family_not_supported) {
            v6_.reset();
        } else if (ec) {
            return fail("IPv6 socket");
        } else {
            v6_->set_option(asio::ip::v6_only(true), ec);
            v6_->set_option(tcp::acceptor::reuse_address(true), ec);
            v6_->bind(tcp::endpoint(tcp::v6(), port), ec);
            if (ec == boost::system::errc::address_not_available) {
                v6_.reset();
            } else if (ec) {
                return fail("IPv6 bind");
            } else {
                v6_->listen(backlog, ec);
                if (ec) {
                    return fail("IPv6 listen");
                }
            }
        }
        {
            std::lock_guard lock(stateMutex_);
            listeningPort_ = port;
        }
        accept(*v4_, retryV4_);
        if (v6_) {
            accept(*v6_, retryV6_);
        }
        return true;
    });
    if (!started && error != nullptr) {
        *error = failure;
    }
    return started;
}

void HttpServer::accept(tcp::acceptor& acceptor, asio::steady_timer& retryTimer) {
    const auto retryShortly = [this, &acceptor, &retryTimer] {
        retryTimer.expires_after(std::chrono::milliseconds(50));
        retryTimer.async_wait([this, &acceptor, &retryTimer](const boost::system::error_code& waitError) {
            if (!waitError && acceptor.is_open()) {  // closeListeners() cancels before the acceptor goes
                accept(acceptor, retryTimer);
            }
        });
    };
    try {
        // Asio accepts without SOCK_CLOEXEC: the server waits for a connection and accepts it itself.
        acceptor.async_wait(tcp::acceptor::wait_read, [this, &acceptor, &retryTimer,
                                                       retryShortly](const boost::system::error_code& error) {
            if (error == asio::error::operation_aborted || !acceptor.is_open()) {
                return;
            }
            if (error) {
                retryShortly();
                return;
            }
            // A burst of clients waits in the listen queue: take a batch of it on each wake rather than
            // one connection per turn of the loop, so that the last of a thousand is not kept seconds.
            batchFrom_ = lastConnectionId_ + 1;
            for (int taken = 0; taken < kAcceptBatch; ++taken) {
                const int fd =
                    ::accept4(acceptor.native_handle(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
                if (fd < 0 && (errno == EINTR || errno == ECONNABORTED)) {
                    continue;
                }
                if (fd < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                    break;
                }
                if (fd < 0) {
                    batchFrom_ = UINT64_MAX;
                    retryShortly();  // out of descriptors or a similar passing failure
                    return;
                }
                adopt(acceptor, fd);
            }
            batchFrom_ = UINT64_MAX;
            accept(acceptor, retryTimer);
        });
    } catch (...) {
        Diagnostics::reportCurrentException("HttpServer::accept");
        retryShortly();
    }
}

void HttpServer::adopt(tcp::acceptor& acceptor, int fd) {
    // Whatever befalls this connection, the next one is accepted.
    try {
        tcp::socket socket(io_);
        boost::system::error_code assignError;
        socket.assign(acceptor.local_endpoint(assignError).protocol(), fd, assignError);
        if (!assignError) {
            fd = -1;  // the socket owns it now
            admit(std::move(socket));
        }
    } catch (...) {
        Diagnostics::reportCurrentException("HttpServer::accept");
    }
    if (fd >= 0) {
        ::close(fd);
    }
}

void HttpServer::admit(tcp::socket socket) {
    boost::system::error_code endpointError;
    const auto peer = socket.remote_endpoint(endpointError);
    if (endpointError || (peerFilter_ && !peerFilter_(peer.address()))) {
        const std::string address = endpointError ? std::string("(unknown)") : peer.address().to_string();
        boost::system::error_code ignored;
        socket.close(ignored);
        connectionRefused(address);
        return;
    }
    const std::string key = peerKey(peer.address());
    const auto fromPeer = connectionsPerPeer_.find(key);
    const bool peerFull =
        fromPeer != connectionsPerPeer_.end() && fromPeer->second >= limits_.maxConnectionsPerPeer;
    // A peer at its share makes room as the full table does: many hosts share one IPv6 /64 (or
    // fe80::/64), and one of them holding heads or bodies open must not keep the others out.
    if ((peerFull && !makeRoom(&key)) || (connections_.size() >= connectionCeiling() && !makeRoom(nullptr))) {
        boost::system::error_code ignored;
        socket.close(ignored);
        noteLimited(peer.address().to_string());
        return;
    }
    auto connection = factory_(*this, std::move(socket));
    const std::uint64_t id = ++lastConnectionId_;
    connections_.emplace(id, OpenConnection{connection, key});
    ++connectionsPerPeer_[key];
    openConnections_ = connections_.size();
    connection->id_ = id;
    connection->start();
}

bool HttpServer::makeRoom(const std::string* peer) {
    const auto now = std::chrono::steady_clock::now();
    std::shared_ptr<HttpConnection> slowest;
    double slowestPace = 0;
    for (auto& [id, entry] : connections_) {  // oldest first
        // One accepted in this same wake has not had its request read yet: it is not idle, only unread.
        if ((peer != nullptr && entry.peer != *peer) || id >= batchFrom_) {
            continue;
        }
        const auto connection = entry.connection.lock();
        if (!connection) {
            continue;
        }
        if (connection->readingHead_) {
            connection->close();  // forgets it
            return true;
        }
        // A request being handled or answered is never a candidate: its client waits for its outcome.
        const auto pace = connection->bodyPace(now);
        if (pace && (!slowest || *pace < slowestPace)) {
            slowest = connection;
            slowestPace = *pace;
        }
    }
    if (!slowest) {
        return false;
    }
    slowest->close();
    return true;
}

std::string HttpServer::peerKey(const asio::ip::address& address) {
    if (!address.is_v6() || address.to_v6().is_v4_mapped()) {
        return address.is_v6() ? asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6()).to_string()
                               : address.to_string();
    }
    auto bytes = address.to_v6().to_bytes();
    std::fill(bytes.begin() + 8, bytes.end(), 0);
    return asio::ip::address_v6(bytes).to_string() + "/64";
}

void HttpServer::closeListeners() {
    boost::system::error_code ignored;
    if (v4_) {
        v4_->close(ignored);
        v4_.reset();
    }
    if (v6_) {
        v6_->close(ignored);
        v6_.reset();
    }
    retryV4_.cancel();
    retryV6_.cancel();
}

void HttpServer::stop() {
    if (isShutDown()) {
        return;
    }
    runOnIoThread([this] { closeConnections(true); });
}

void HttpServer::closeConnections(bool keepOwedReplies) {
    closeListeners();
    std::vector<std::shared_ptr<HttpConnection>> open;
    std::vector<std::uint64_t> gone;
    for (auto& [id, entry] : connections_) {
        if (auto connection = entry.connection.lock()) {
            open.push_back(std::move(connection));
        } else {
            gone.push_back(id);  // its farewell is on its way
        }
    }
    for (const std::uint64_t id : gone) {
        forget(id);
    }
    for (auto& connection : open) {
        if (keepOwedReplies && connection->replyOwed_) {
            // Its client waits for the outcome of a request handed over (a job in flight): it gets
            // it, and the connection closes after that reply.
            connection->closeAfterReply_ = true;
        } else {
            connection->close();  // forgets it
        }
    }
    std::lock_guard lock(stateMutex_);
    listeningPort_ = 0;
}

bool HttpServer::isShutDown() const {
    std::lock_guard lock(stateMutex_);
    return shutDown_;
}

bool HttpServer::isRunning() const {
    std::lock_guard lock(stateMutex_);
    return listeningPort_ != 0;
}

std::uint16_t HttpServer::port() const {
    std::lock_guard lock(stateMutex_);
    return listeningPort_;
}

void HttpServer::refuseNewRequests() {
    if (isShutDown()) {
        return;
    }
    runOnIoThread([this] {
        closeListeners();
        finishingReplies_ = true;
    });
}

bool HttpServer::waitForReplies(std::chrono::milliseconds timeout) {
    std::unique_lock lock(repliesMutex_);
    return repliesSettled_.wait_for(lock, timeout, [this] { return repliesOwed_ == 0; });
}

void HttpServer::oweReply() {
    std::lock_guard lock(repliesMutex_);
    ++repliesOwed_;
}

void HttpServer::settleReply() {
    std::lock_guard lock(repliesMutex_);
    if (repliesOwed_ > 0 && --repliesOwed_ == 0) {
        repliesSettled_.notify_all();
    }
}

void HttpServer::shutDown() {
    if (!isShutDown()) {
        runOnIoThread([this] { closeConnections(false); });
    }
    {
        std::lock_guard lock(stateMutex_);
        if (shutDown_) {
            return;
        }
        shutDown_ = true;
    }
    handlerWork_.reset();
    handler_.stop();
    if (handlerThread_.joinable()) {
        handlerThread_.join();
    }
    ioWork_.reset();
    io_.stop();
    if (ioThread_.joinable()) {
        ioThread_.join();
    }
}

void HttpServer::connectionRefused(const std::string&) {}

void HttpServer::connectionsLimited(const std::string&, std::size_t) {}

void HttpServer::forget(std::uint64_t connectionId) {
    const auto found = connections_.find(connectionId);
    if (found == connections_.end()) {
        return;
    }
    const auto peer = connectionsPerPeer_.find(found->second.peer);
    if (peer != connectionsPerPeer_.end() && --peer->second == 0) {
        connectionsPerPeer_.erase(peer);
    }
    connections_.erase(found);
    openConnections_ = connections_.size();
}

std::size_t HttpServer::connectionCeiling() const {
    constexpr rlim_t kReservedDescriptors = 64;  // listeners, logs, D-Bus, CUPS, files of a job...
    struct rlimit limit {};
    std::size_t ceiling = limits_.maxConnections;
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
        const rlim_t room = limit.rlim_cur > kReservedDescriptors ? limit.rlim_cur - kReservedDescriptors : 1;
        ceiling = std::min<std::size_t>(ceiling, room);
    }
    return ceiling;
}

void HttpServer::noteLimited(const std::string& peerAddress) {
    ++limitedSinceReport_;
    const auto now = std::chrono::steady_clock::now();
    if (now - lastLimitReport_ >= std::chrono::seconds(1)) {
        lastLimitReport_ = now;
        connectionsLimited(peerAddress, std::exchange(limitedSinceReport_, 0));
    }
}

bool HttpServer::holdBodyBytes(std::uint64_t size) {
    const std::uint64_t ceiling = limits_.maxBufferedBodyBytes;
    std::uint64_t held = bufferedBodyBytes_.load();
    do {
        if (size > ceiling || held > ceiling - size) {
            return false;
        }
    } while (!bufferedBodyBytes_.compare_exchange_weak(held, held + size));
    return true;
}

void HttpServer::releaseBodyBytes(std::uint64_t size) {
    bufferedBodyBytes_ -= size;
}

}  // namespace tavrin::platform
