#pragma once

#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>

#include "platform/http/HttpConnection.h"

namespace tavrin::platform {

/// The embedded HTTP/1.1 server: plain TCP on every interface, IPv4 and IPv6 on one port number,
/// with address reuse and a backlog of 1024. Every accepted connection gets an HttpConnection (or
/// the subclass the connection factory makes), which reads requests and writes replies.
///
/// A peer filter set by the owner (for the print daemon, the local-network rule LocalNetworkPolicy)
/// decides which peers are served: a connection from any other address is closed at once, and
/// connectionRefused() is told. Without a filter every peer is served.
///
/// When the connection table is full, a new connection takes the place of the oldest one that is
/// still inside its request head (idle between requests, or its head not complete); when there is
/// none, of the one whose request body has arrived slowest lately (in bytes a second over the span
/// of bodyIdleTime under way and the one before it, see ConnectionLimits). A
/// connection whose request is being handled or answered never makes room, nor a body that began
/// less than bodyPaceGrace ago (a client may wait a second for a "100 Continue" before it sends
/// it); only when every open connection is one of those is the new one closed. A peer at its share
/// of connections (see peerKey()) makes room the same way, among its own connections. So clients
/// that merely hold connections open, or trickle their bodies, cannot lock the others out, nor one
/// host the other hosts of its IPv6 network.
///
/// Request bodies larger than maxBodyBytes() are refused with 413 before they are read into
/// memory. The limit set with setMaxBodyBytes() comes into force at the next start(); the default,
/// defaultMaxBodyBytes (256 MiB), holds any document a phone prints (they send PDF or compressed
/// raster, a few MB a page) while keeping one request from taking the memory of a small machine,
/// since the whole body is held in memory until it is handled.
///
/// Threads. start(), stop() and the settings are called from one controlling thread (the daemon's
/// main thread); start() and stop() run synchronously on the server's I/O thread and return when
/// done. The I/O thread accepts connections and does all socket I/O; a separate handler thread
/// runs the handling of complete requests, one at a time (see HttpConnection). Both threads live
/// from construction to shutDown().
class HttpServer {
public:
    using ConnectionFactory =
        std::function<std::shared_ptr<HttpConnection>(HttpServer&, HttpConnection::Socket)>;
    /// Answers whether a connection from `peer` is served. Called on the I/O thread.
    using PeerFilter = std::function<bool(const boost::asio::ip::address& peer)>;

    static constexpr std::uint64_t defaultMaxBodyBytes = 256ull * 1024 * 1024;
    /// How long a request body goes on before its pace counts for making room.
    static constexpr std::chrono::seconds bodyPaceGrace{2};
    static constexpr int backlog = 1024;

    /// Bounds on what clients may hold of the server, so that a few of them cannot lock out the
    /// others: connections beyond a count are closed at once; a request head must be complete within
    /// a deadline and a body may not stall longer than a time; request bodies held in memory across
    /// all connections (being read, waiting or being handled) have a ceiling, beyond which a request
    /// gets 503 and its connection is closed. Each head line, and each reply head, must also pass within
    /// a shorter time.
    struct ConnectionLimits {
        /// Open connections at once; the server also stays 64 below the process's descriptor limit.
        std::size_t maxConnections = 512;
        /// Open connections from one peer at once (see peerKey()).
        std::size_t maxConnectionsPerPeer = 32;
        /// Body bytes held across all connections.
        std::uint64_t maxBufferedBodyBytes = 512ull * 1024 * 1024;
        /// From the first byte of a request head (or the end of the previous reply) to its blank line.
        std::chrono::seconds headTime{60};
        /// The longest pause between two pieces of a request body.
        std::chrono::seconds bodyIdleTime{60};
        /// The slowest pace of a request body, averaged over each span of bodyIdleTime from the end
        /// of its head: a body that brings fewer than this many bytes times the span's seconds within
        /// one span is closed. So a pause is no fault, nor a slow link, while a body trickled to hold
        /// a connection ends. 0: no floor.
        std::uint64_t minBodyBytesPerSecond = 1024;
        /// Within which each request-head line must arrive, and a reply head must be written.
        std::chrono::seconds lineTime{30};
    };

    HttpServer();
    virtual ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    /// The class instantiated for every accepted connection.
    template <typename Connection>
    void setConnectionClass() {
        setConnectionFactory([](HttpServer& server, HttpConnection::Socket socket) {
            return std::make_shared<Connection>(server, std::move(socket));
        });
    }
    void setConnectionFactory(ConnectionFactory factory);

    /// The port start() asks for; 0 lets the system choose.
    void setPort(std::uint16_t port) { requestedPort_ = port; }
    std::uint16_t requestedPort() const { return requestedPort_; }

    /// The body limit of the next start(); nothing: defaultMaxBodyBytes.
    void setMaxBodyBytes(std::optional<std::uint64_t> limit) { maxBodyOverride_ = limit; }

    /// The peers served from the next start() on; nullptr serves every peer.
    void setPeerFilter(PeerFilter filter) { requestedPeerFilter_ = std::move(filter); }

    /// Takes effect at the next start().
    void setConnectionLimits(const ConnectionLimits& limits) { requestedLimits_ = limits; }
    /// The limits in force since the last start() (I/O thread, and the controlling thread while not
    /// started).
    const ConnectionLimits& connectionLimits() const { return limits_; }
    /// The peer a connection from `address` counts against for maxConnectionsPerPeer: the address
    /// itself for IPv4, its /64 network for IPv6 ("fd00:1:2:3::/64"), since one IPv6 host may hold as
    /// many addresses of its network as it likes.
    static std::string peerKey(const boost::asio::ip::address& address);
    /// Connections open now, as the I/O thread last counted them. Any thread.
    std::size_t openConnections() const { return openConnections_.load(); }
    /// Request body bytes held in memory now, across all connections.
    std::uint64_t bufferedBodyBytes() const { return bufferedBodyBytes_.load(); }
    /// The limit in force since the last start().
    std::uint64_t maxBodyBytes() const { return maxBodyBytes_.load(std::memory_order_relaxed); }

    /// Starts listening on the requested port. Answers false, with `error` describing the failure,
    /// when it cannot; a server already listening answers true.
    bool start(std::string* error = nullptr);
    /// Closes the listeners and every open connection but those that owe a reply to a request
    /// handed over (one being handled, or deferred): they stay until that reply is written, then
    /// close, and waitForReplies() still waits for them.
    void stop();
    bool isRunning() const;
    /// Before a stop that ends the process: closes the listeners, and answers 503 to every complete
    /// request not handled yet and to any that completes from now on. Replies owed to requests handed
    /// over before (deferred ones included) still go out. A start() serves normally again.
    void refuseNewRequests();
    /// Waits until each request handed over has its reply written or its connection gone, at most
    /// `timeout`; answers whether none is left. stop() or shutDown() follows.
    bool waitForReplies(std::chrono::milliseconds timeout);
    /// The port listened on; 0 when not listening.
    std::uint16_t port() const;

    /// Closes the listeners and every connection, and ends both threads: a reply still owed is not
    /// sent. A subclass whose connections reach its own members calls this
    /// first in its destructor, so no hook runs while those members are destroyed.
    void shutDown();

protected:
    /// A connection from a peer the peer filter refuses was closed. I/O thread.
    virtual void connectionRefused(const std::string& peerAddress);
    /// Connections beyond the connection limits were closed at once: `closed` of them since the last
    /// call, the latest from `peerAddress`. Called at most once a second. I/O thread.
    virtual void connectionsLimited(const std::string& peerAddress, std::size_t closed);

private:
    friend class HttpConnection;

    template <typename Fn>
    auto runOnIoThread(Fn fn) -> decltype(fn());
    // Connections taken from a listen queue on one wake; the rest wait for the next turn of the loop.
    static constexpr int kAcceptBatch = 64;
    void accept(boost::asio::ip::tcp::acceptor& acceptor, boost::asio::steady_timer& retryTimer);
    // Wraps an accepted descriptor of `acceptor` in a socket and admits it; closes it when it cannot.
    void adopt(boost::asio::ip::tcp::acceptor& acceptor, int fd);
    // Serves or closes one accepted socket.
    void admit(boost::asio::ip::tcp::socket socket);
    // Closes a connection of the peer `peer` (a peerKey()), or of any peer when null, to make room
    // for a new one: the oldest still inside its request head, or else the one whose body arrives
    // slowest; never one accepted in the same wake, whose request has not been read yet. False when
    // there is none that may be closed.
    bool makeRoom(const std::string* peer);
    void closeListeners();
    // stop() and shutDown(): closes the listeners and the connections (but, when `keepOwedReplies`,
    // those that owe a reply). I/O thread.
    void closeConnections(bool keepOwedReplies);
    void forget(std::uint64_t connectionId);
    // The most connections open at once now: the limit, kept below the descriptor limit.
    std::size_t connectionCeiling() const;
    void noteLimited(const std::string& peerAddress);
    // Accounts for `size` more body bytes held in memory; false, accounting nothing, past the ceiling.
    bool holdBodyBytes(std::uint64_t size);
    void releaseBodyBytes(std::uint64_t size);
    // Replies owed to handed-over requests (any thread), for waitForReplies().
    void oweReply();
    void settleReply();
    bool isFinishingReplies() const { return finishingReplies_.load(); }
    // shutDown() has run: nothing starts, stops or refuses any more.
    bool isShutDown() const;
    static void runCatching(boost::asio::io_context& context, const char* where);
    boost::asio::io_context& ioContext() { return io_; }
    boost::asio::io_context& handlerContext() { return handler_; }

    // Declared before the two contexts, so that they outlive them: handlers still queued when a
    // context goes release body bytes, and connections they hold post their farewell.
    ConnectionFactory factory_;
    std::uint16_t requestedPort_ = 0;
    std::optional<std::uint64_t> maxBodyOverride_;
    std::atomic<std::uint64_t> maxBodyBytes_{defaultMaxBodyBytes};  // read by the I/O thread
    ConnectionLimits requestedLimits_;
    ConnectionLimits limits_;  // written by start() on the I/O thread
    PeerFilter requestedPeerFilter_;
    PeerFilter peerFilter_;  // written by start() on the I/O thread
    std::atomic<std::uint64_t> bufferedBodyBytes_{0};
    std::atomic<bool> finishingReplies_{false};
    std::mutex repliesMutex_;
    std::condition_variable repliesSettled_;
    std::size_t repliesOwed_ = 0;
    std::atomic<std::size_t> openConnections_{0};

    // I/O thread only. Connections are known by an id of their own, in the order they were accepted
    // (an address may be reused by the next connection before the last one is forgotten).
    struct OpenConnection {
        std::weak_ptr<HttpConnection> connection;
        std::string peer;  // peerKey() of its address
    };
    std::map<std::uint64_t, OpenConnection> connections_;
    std::uint64_t lastConnectionId_ = 0;
    std::uint64_t batchFrom_ = UINT64_MAX;  // the first id accepted in the current wake, while it runs
    std::unordered_map<std::string, std::size_t> connectionsPerPeer_;
    std::size_t limitedSinceReport_ = 0;
    std::chrono::steady_clock::time_point lastLimitReport_{};

    mutable std::mutex stateMutex_;
    std::uint16_t listeningPort_ = 0;
    bool shutDown_ = false;

    boost::asio::io_context io_;
    boost::asio::io_context handler_;
    // I/O thread only.
    std::optional<boost::asio::ip::tcp::acceptor> v4_;
    std::optional<boost::asio::ip::tcp::acceptor> v6_;
    boost::asio::steady_timer retryV4_;  // a pause before accepting again after a failure
    boost::asio::steady_timer retryV6_;
    std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> ioWork_;
    std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> handlerWork_;
    std::thread ioThread_;
    std::thread handlerThread_;
};

}  // namespace tavrin::platform
