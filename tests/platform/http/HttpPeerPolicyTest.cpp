#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <net/if.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "platform/http/HttpServer.h"
#include "platform/http/LocalNetworkPolicy.h"
#include "tests/platform/http/HttpTestClient.h"

using tavrin::platform::HttpConnection;
using tavrin::platform::HttpServer;
using tavrin::platform::LocalNetworkPolicy;
using namespace std::chrono_literals;

namespace {

// Reads POST bodies too (and answers 404 to every request).
class PostConnection : public HttpConnection {
public:
    using HttpConnection::HttpConnection;

protected:
    bool supportsMethod(const std::string& method) override {
        return method == "POST" || HttpConnection::supportsMethod(method);
    }
};

// Serves this computer's local networks, as the IPP server sets it.
class RecordingServer : public HttpServer {
public:
    RecordingServer() {
        setConnectionClass<PostConnection>();
        setPeerFilter(LocalNetworkPolicy::isLocalPeer);
    }
    ~RecordingServer() override { shutDown(); }
    std::vector<std::string> refused() {
        std::lock_guard lock(mutex_);
        return refused_;
    }

protected:
    void connectionRefused(const std::string& peer) override {
        std::lock_guard lock(mutex_);
        refused_.push_back(peer);
    }

private:
    std::mutex mutex_;
    std::vector<std::string> refused_;
};

bool run(const std::string& command) {
    return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

// Runs fn on a thread that has entered the named network namespace (threads created by fn stay there).
template <typename Fn>
void inNamespace(const std::string& name, Fn fn) {
    std::thread([&] {
        const int fd = ::open(("/run/netns/" + name).c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::setns(fd, CLONE_NEWNET), 0);
        ::close(fd);
        fn();
    }).join();
}

// A socket connected from a given source address (IPv4, or IPv6 with an optional interface for
// link-local addresses), or -1.
int connectFrom(const std::string& source, const std::string& server, std::uint16_t port,
                const std::string& interface = "") {
    const bool v6 = source.find(':') != std::string::npos;
    sockaddr_storage local{};
    sockaddr_storage remote{};
    socklen_t length;
    if (v6) {
        auto* from = reinterpret_cast<sockaddr_in6*>(&local);
        auto* to = reinterpret_cast<sockaddr_in6*>(&remote);
        from->sin6_family = to->sin6_family = AF_INET6;
        inet_pton(AF_INET6, source.c_str(), &from->sin6_addr);
        inet_pton(AF_INET6, server.c_str(), &to->sin6_addr);
        to->sin6_port = htons(port);
        if (!interface.empty()) {
            from->sin6_scope_id = to->sin6_scope_id = if_nametoindex(interface.c_str());
        }
        length = sizeof(sockaddr_in6);
    } else {
        auto* from = reinterpret_cast<sockaddr_in*>(&local);
        auto* to = reinterpret_cast<sockaddr_in*>(&remote);
        from->sin_family = to->sin_family = AF_INET;
        inet_pton(AF_INET, source.c_str(), &from->sin_addr);
        inet_pton(AF_INET, server.c_str(), &to->sin_addr);
        to->sin_port = htons(port);
        length = sizeof(sockaddr_in);
    }
    const int fd = ::socket(local.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&local), length) != 0 ||
        ::connect(fd, reinterpret_cast<sockaddr*>(&remote), length) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Connects from a given source address and answers the first bytes of the reply ("" when the server
// closed without one).
std::string requestFrom(const std::string& source, const std::string& server, std::uint16_t port,
                        const std::string& interface = "") {
    const int fd = connectFrom(source, server, port, interface);
    std::string reply;
    if (fd >= 0) {
        const std::string request = "GET / HTTP/1.1\r\nHost: x\r\n\r\n";
        (void)::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
        timeval timeout{5, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        char buffer[256];
        const auto n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n > 0) {
            reply.assign(buffer, static_cast<std::size_t>(n));
        }
        ::close(fd);
    }
    return reply.substr(0, 22);
}

// What a served request answers first: the test servers have no resources.
const std::string kServed = "HTTP/1.1 404 Not Found";

// The veth link, in each family, may need a moment before it carries traffic (longer on a busy
// machine), so a peer that must be served is asked again until it is, for at most 10 s.
template <typename Request>
std::string untilServed(Request request) {
    std::string reply;
    for (int attempt = 0; attempt < 100 && reply != kServed; ++attempt) {
        reply = request();
        if (reply != kServed) {
            std::this_thread::sleep_for(100ms);
        }
    }
    return reply;
}

// A server namespace and a client namespace joined by a veth pair, removed again at the end.
struct TestLink {
    explicit TestLink(const std::string& tag)
        : serverNs("thttp-" + tag + "s-" + std::to_string(::getpid())),
          clientNs("thttp-" + tag + "c-" + std::to_string(::getpid())),
          serverLink("vh" + tag + "s" + std::to_string(::getpid())),
          clientLink("vh" + tag + "c" + std::to_string(::getpid())) {}
    ~TestLink() {
        run("ip netns del " + serverNs);
        run("ip netns del " + clientNs);
    }
    bool create() {
        return run("ip netns add " + serverNs) && run("ip netns add " + clientNs) &&
               run("ip link add " + serverLink + " netns " + serverNs + " type veth peer name " + clientLink +
                   " netns " + clientNs) &&
               run(inServer() + "ip link set lo up");
    }
    std::string inServer() const { return "ip netns exec " + serverNs + " "; }
    std::string inClient() const { return "ip netns exec " + clientNs + " "; }

    std::string serverNs, clientNs, serverLink, clientLink;
};

}  // namespace

// Other addresses depend on this machine's interfaces: the namespace test below covers them.
TEST(LocalNetworkPolicy, LoopbackIsLocal) {
    using boost::asio::ip::make_address;
    EXPECT_TRUE(LocalNetworkPolicy::isLocalPeer(make_address("127.0.0.1")));
    EXPECT_TRUE(LocalNetworkPolicy::isLocalPeer(make_address("127.8.9.10")));
    EXPECT_TRUE(LocalNetworkPolicy::isLocalPeer(make_address("::1")));
    EXPECT_TRUE(LocalNetworkPolicy::isLocalPeer(make_address("::ffff:127.0.0.1")));
}

TEST(HttpServer, PeersAreCountedPerAddressOrIpv6Network) {
    using boost::asio::ip::make_address;
    EXPECT_EQ(HttpServer::peerKey(make_address("10.1.2.3")), "10.1.2.3");
    EXPECT_EQ(HttpServer::peerKey(make_address("::ffff:10.1.2.3")), "10.1.2.3");
    EXPECT_EQ(HttpServer::peerKey(make_address("fd78:1:2:3:a:b:c:d")), "fd78:1:2:3::/64");
    EXPECT_EQ(HttpServer::peerKey(make_address("fd78:1:2:3::99")), "fd78:1:2:3::/64");
    EXPECT_EQ(HttpServer::peerKey(make_address("fe80::1")), "fe80::/64");
}

// A server in a namespace of its own, reached over a veth pair from a second namespace whose client
// holds, in both families, addresses inside the server's subnets (link-local included) and one
// outside every subnet of the server (reachable through a route only).
TEST(HttpPeerPolicy, ServesTheLocalSubnetAndClosesOnOthers) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root for network namespaces";
    }
    const std::string id = std::to_string(::getpid());
    const std::string serverNs = "thttp-s-" + id;
    const std::string clientNs = "thttp-c-" + id;
    const std::string serverLink = "vhs" + id;
    const std::string clientLink = "vhc" + id;
    struct Cleanup {
        std::string a, b;
        ~Cleanup() {
            run("ip netns del " + a);
            run("ip netns del " + b);
        }
    } cleanup{serverNs, clientNs};
    ASSERT_TRUE(run("ip netns add " + serverNs));
    ASSERT_TRUE(run("ip netns add " + clientNs));
    ASSERT_TRUE(run("ip link add " + serverLink + " netns " + serverNs + " type veth peer name " +
                    clientLink + " netns " + clientNs));
    const std::string inServer = "ip netns exec " + serverNs + " ";
    const std::string inClient = "ip netns exec " + clientNs + " ";
    ASSERT_TRUE(run(inServer + "ip link set lo up"));
    ASSERT_TRUE(run(inServer + "ip addr add 10.231.1.1/24 dev " + serverLink));
    ASSERT_TRUE(run(inServer + "ip link set " + serverLink + " up"));
    ASSERT_TRUE(run(inServer + "ip route add 10.232.7.0/24 dev " + serverLink));  // a route, not a subnet
    ASSERT_TRUE(run(inServer + "ip addr add fd77:1::1/64 dev " + serverLink + " nodad"));
    ASSERT_TRUE(run(inServer + "ip addr add fe80::77:1/64 dev " + serverLink + " nodad"));
    ASSERT_TRUE(run(inServer + "ip route add fd77:2::/64 dev " + serverLink));
    ASSERT_TRUE(run(inClient + "ip addr add 10.231.1.2/24 dev " + clientLink));
    ASSERT_TRUE(run(inClient + "ip addr add 10.232.7.2/24 dev " + clientLink));
    ASSERT_TRUE(run(inClient + "ip addr add fd77:1::2/64 dev " + clientLink + " nodad"));
    ASSERT_TRUE(run(inClient + "ip addr add fd77:2::2/64 dev " + clientLink + " nodad"));
    ASSERT_TRUE(run(inClient + "ip addr add fe80::77:2/64 dev " + clientLink + " nodad"));
    ASSERT_TRUE(run(inClient + "ip link set " + clientLink + " up"));

    std::unique_ptr<RecordingServer> server;
    inNamespace(serverNs, [&] {
        server = std::make_unique<RecordingServer>();
        ASSERT_TRUE(server->start());
    });
    ASSERT_TRUE(server && server->isRunning());
    const auto port = server->port();

    const std::string& served = kServed;
    std::string inside;
    std::string outside, inside6, linkLocal, outside6;
    inNamespace(clientNs, [&] {
        inside = untilServed([&] { return requestFrom("10.231.1.2", "10.231.1.1", port); });
        inside6 = untilServed([&] { return requestFrom("fd77:1::2", "fd77:1::1", port); });
        linkLocal = untilServed([&] { return requestFrom("fe80::77:2", "fe80::77:1", port, clientLink); });
        // Both families carry traffic now, so a refusal is the policy's and not the link's.
        outside = requestFrom("10.232.7.2", "10.231.1.1", port);
        outside6 = requestFrom("fd77:2::2", "fd77:1::1", port);
    });
    EXPECT_EQ(inside, served);
    EXPECT_EQ(inside6, served);
    EXPECT_EQ(linkLocal, served);
    EXPECT_EQ(outside, "");
    EXPECT_EQ(outside6, "");
    // The server closes a refused connection before it tells of it: the client may learn first.
    for (int i = 0; i < 50 && server->refused().size() < 2; ++i) {
        std::this_thread::sleep_for(100ms);
    }
    EXPECT_EQ(server->refused(), (std::vector<std::string>{"10.232.7.2", "fd77:2::2"}));
    server.reset();  // its threads end inside the namespace before it goes
}

// One host of the local network holding 20 IPv6 addresses of its /64 (global, and link-local, where
// every host shares fe80::/64), each holding partial request heads, counts as one peer: a client of
// another IPv4 address is still served, and so is another host of the same /64, for whom the host's
// oldest partial head makes room. And when the table is full all the same (20 IPv4 peers within their
// share, each holding a partial head), a newcomer takes the place of the oldest connection still
// inside its head.
TEST(HttpPeerPolicy, ManyAddressesOfOneHostLockNoOneOut) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root for network namespaces";
    }
    TestLink link("m");
    ASSERT_TRUE(link.create());
    ASSERT_TRUE(run(link.inServer() + "ip addr add 10.233.1.1/24 dev " + link.serverLink));
    ASSERT_TRUE(run(link.inServer() + "ip addr add fd78:1::1/64 dev " + link.serverLink + " nodad"));
    ASSERT_TRUE(run(link.inServer() + "ip addr add fe80::78:1/64 dev " + link.serverLink + " nodad"));
    ASSERT_TRUE(run(link.inServer() + "ip link set " + link.serverLink + " up"));
    std::vector<std::string> hostAddresses, hostLinkLocal, lanPeers;
    for (int i = 0; i < 20; ++i) {
        hostAddresses.push_back("fd78:1::" + std::to_string(100 + i));
        hostLinkLocal.push_back("fe80::78:" + std::to_string(100 + i));
        lanPeers.push_back("10.233.1." + std::to_string(10 + i));
        for (const auto& address : {hostAddresses.back() + "/64", hostLinkLocal.back() + "/64"}) {
            ASSERT_TRUE(
                run(link.inClient() + "ip addr add " + address + " dev " + link.clientLink + " nodad"));
        }
        ASSERT_TRUE(run(link.inClient() + "ip addr add " + lanPeers.back() + "/24 dev " + link.clientLink));
    }
    // Another host of the same networks.
    for (const std::string address : {"fd78:1::200/64", "fe80::78:200/64"}) {
        ASSERT_TRUE(run(link.inClient() + "ip addr add " + address + " dev " + link.clientLink + " nodad"));
    }
    ASSERT_TRUE(run(link.inClient() + "ip addr add 10.233.1.2/24 dev " + link.clientLink));
    ASSERT_TRUE(run(link.inClient() + "ip link set " + link.clientLink + " up"));

    std::unique_ptr<RecordingServer> server;
    HttpServer::ConnectionLimits limits;
    limits.maxConnections = 16;
    limits.maxConnectionsPerPeer = 4;
    inNamespace(link.serverNs, [&] {
        server = std::make_unique<RecordingServer>();
        server->setConnectionLimits(limits);
        ASSERT_TRUE(server->start());
    });
    ASSERT_TRUE(server && server->isRunning());
    const auto port = server->port();
    const std::string& served = kServed;
    const auto serverFor = [](const std::string& source) -> std::string {
        return source.starts_with("fe80:")             ? "fe80::78:1"
               : source.find(':') != std::string::npos ? "fd78:1::1"
                                                       : "10.233.1.1";
    };
    const auto holdHeads = [&](const std::vector<std::string>& sources, int each, std::vector<int>& held) {
        for (const auto& source : sources) {
            for (int i = 0; i < each; ++i) {
                const int fd = connectFrom(source, serverFor(source), port,
                                           source.starts_with("fe80:") ? link.clientLink : "");
                if (fd >= 0) {
                    (void)::send(fd, "POST /x HTTP/1.1\r\n", 18, MSG_NOSIGNAL);
                    held.push_back(fd);
                }
            }
        }
        std::this_thread::sleep_for(500ms);  // the server takes them in
    };

    std::string linkReady, linkReady6, linkReadyLinkLocal, besideManyAddresses, sameNetwork, sameLinkLocal,
        besideFullTable;
    std::size_t openWithHost = 0;
    std::vector<int> held;
    inNamespace(link.clientNs, [&] {
        linkReady = untilServed([&] { return requestFrom("10.233.1.2", "10.233.1.1", port); });
        linkReady6 = untilServed([&] { return requestFrom(hostAddresses[0], "fd78:1::1", port); });
        linkReadyLinkLocal =
            untilServed([&] { return requestFrom(hostLinkLocal[0], "fe80::78:1", port, link.clientLink); });
        holdHeads(hostAddresses, 3, held);
        openWithHost = server->openConnections();
        besideManyAddresses = requestFrom("10.233.1.2", "10.233.1.1", port);
        sameNetwork = requestFrom("fd78:1::200", "fd78:1::1", port);
        holdHeads(hostLinkLocal, 3, held);
        sameLinkLocal = requestFrom("fe80::78:200", "fe80::78:1", port, link.clientLink);
        holdHeads(lanPeers, 1, held);
        besideFullTable = requestFrom("10.233.1.2", "10.233.1.1", port);
    });
    for (const int fd : held) {
        ::close(fd);
    }
    EXPECT_EQ(linkReady, served);
    EXPECT_EQ(linkReady6, served);
    EXPECT_EQ(linkReadyLinkLocal, served);
    EXPECT_EQ(openWithHost, limits.maxConnectionsPerPeer);
    EXPECT_EQ(besideManyAddresses, served);
    EXPECT_EQ(sameNetwork, served);
    EXPECT_EQ(sameLinkLocal, served);
    EXPECT_EQ(besideFullTable, served);
    EXPECT_LE(server->openConnections(), limits.maxConnections);
    server.reset();
}

// One host of the local network sends 32 request bodies from an address of its /64 and 32 from its
// link-local address (all of fe80::/64 is one peer), each a head and one byte, then nothing more for
// now: both shares are full of bodies and none is inside its head. Another host of that /64, and
// another link-local address, are still served: each takes the place of a slow body of its share.
TEST(HttpPeerPolicy, SlowBodiesOfOneHostLockNoNeighbourOut) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root for network namespaces";
    }
    TestLink link("b");
    ASSERT_TRUE(link.create());
    ASSERT_TRUE(run(link.inServer() + "ip addr add fd79:1::1/64 dev " + link.serverLink + " nodad"));
    ASSERT_TRUE(run(link.inServer() + "ip addr add fe80::79:1/64 dev " + link.serverLink + " nodad"));
    ASSERT_TRUE(run(link.inServer() + "ip link set " + link.serverLink + " up"));
    for (const std::string address : {"fd79:1::100", "fe80::79:100", "fd79:1::200", "fe80::79:200"}) {
        ASSERT_TRUE(
            run(link.inClient() + "ip addr add " + address + "/64 dev " + link.clientLink + " nodad"));
    }
    ASSERT_TRUE(run(link.inClient() + "ip link set " + link.clientLink + " up"));

    std::unique_ptr<RecordingServer> server;
    const HttpServer::ConnectionLimits limits;  // as the daemon serves by default
    inNamespace(link.serverNs, [&] {
        server = std::make_unique<RecordingServer>();
        ASSERT_TRUE(server->start());
    });
    ASSERT_TRUE(server && server->isRunning());
    const auto port = server->port();
    const std::string& served = kServed;

    std::string linkReady, linkReadyLinkLocal, neighbour, neighbourLinkLocal;
    std::size_t openWithSlowBodies = 0;
    int slowBodiesClosed = 0;
    std::vector<int> slowBodies;
    inNamespace(link.clientNs, [&] {
        linkReady = untilServed([&] { return requestFrom("fd79:1::100", "fd79:1::1", port); });
        linkReadyLinkLocal =
            untilServed([&] { return requestFrom("fe80::79:100", "fe80::79:1", port, link.clientLink); });
        const std::string opening = "POST /x HTTP/1.1\r\nHost: x\r\nContent-Length: 1000\r\n\r\nx";
        for (std::size_t i = 0; i < limits.maxConnectionsPerPeer; ++i) {
            for (const auto& [source, target, interface] :
                 {std::tuple<std::string, std::string, std::string>{"fd79:1::100", "fd79:1::1", ""},
                  {"fe80::79:100", "fe80::79:1", link.clientLink}}) {
                const int fd = connectFrom(source, target, port, interface);
                if (fd >= 0) {
                    (void)::send(fd, opening.data(), opening.size(), MSG_NOSIGNAL);
                    slowBodies.push_back(fd);
                }
            }
        }
        for (int i = 0; i < 100 && server->openConnections() < 2 * limits.maxConnectionsPerPeer; ++i) {
            std::this_thread::sleep_for(100ms);
        }
        openWithSlowBodies = server->openConnections();
        // A body is judged by its pace once it has gone on for a while; until then a newcomer is closed.
        std::this_thread::sleep_for(HttpServer::bodyPaceGrace);
        neighbour = untilServed([&] { return requestFrom("fd79:1::200", "fd79:1::1", port); });
        neighbourLinkLocal =
            untilServed([&] { return requestFrom("fe80::79:200", "fe80::79:1", port, link.clientLink); });
    });
    // One slow body of each share made room; the others are still being read.
    for (int i = 0; i < 20 && slowBodiesClosed < 2; ++i) {
        std::vector<pollfd> polled;
        polled.reserve(slowBodies.size());
        for (const int fd : slowBodies) {
            polled.push_back({fd, POLLIN, 0});
        }
        slowBodiesClosed = ::poll(polled.data(), polled.size(), 100);
    }
    for (const int fd : slowBodies) {
        ::close(fd);
    }
    EXPECT_EQ(linkReady, served);
    EXPECT_EQ(linkReadyLinkLocal, served);
    EXPECT_EQ(openWithSlowBodies, 2 * limits.maxConnectionsPerPeer);
    EXPECT_EQ(slowBodiesClosed, 2);
    EXPECT_EQ(neighbour, served);
    EXPECT_EQ(neighbourLinkLocal, served);
    server.reset();
}
