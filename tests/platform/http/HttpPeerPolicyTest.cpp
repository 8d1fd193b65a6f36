#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "platform/http/HttpServer.h"
#include "platform/http/LocalNetworkPolicy.h"
#include "tests/platform/http/HttpTestClient.h"
#include "tests/support/LinkedHosts.h"

using tavrin::platform::HttpConnection;
using tavrin::platform::HttpServer;
using tavrin::platform::LocalNetworkPolicy;
using tavrin::test::HttpTestClient;
using tavrin::test::LinkedHosts;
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

// `address`, scoped to `interface` when one is given (a link-local address).
std::string scoped(const std::string& address, const std::string& interface) {
    return interface.empty() ? address : address + "%" + interface;
}

// A client connected from a given source address (IPv4, or IPv6 with an optional interface for
// link-local addresses); connected() tells whether it is.
std::unique_ptr<HttpTestClient> connectFrom(const std::string& source, const std::string& server,
                                            std::uint16_t port, const std::string& interface = "") {
    return std::make_unique<HttpTestClient>(port, scoped(server, interface), scoped(source, interface));
}

// Connects from a given source address and answers the reply's status line ("" when the server
// closed without one).
std::string requestFrom(const std::string& source, const std::string& server, std::uint16_t port,
                        const std::string& interface = "") {
    const auto client = connectFrom(source, server, port, interface);
    if (!client->connected() || !client->send(HttpTestClient::request("GET", "/"))) {
        return "";
    }
    const auto reply = client->read(5s);
    return reply ? reply->statusLine : "";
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

// A server in a network namespace of its own, with hosts on its links (LinkedHosts); needs root.
class HttpPeerPolicy : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0) {
            GTEST_SKIP() << "needs root for network namespaces";
        }
        ASSERT_TRUE(hosts_.start()) << hosts_.error();
    }
    // The server's threads end inside the namespace before the namespace goes.
    void TearDown() override { server_.reset(); }

    // Starts server_ in the server's namespace, where its threads stay.
    void startServer(const HttpServer::ConnectionLimits& limits = {}) {
        ASSERT_TRUE(LinkedHosts::runIn(hosts_.serverNamespace(), [&] {
            server_ = std::make_unique<RecordingServer>();
            server_->setConnectionLimits(limits);
            ASSERT_TRUE(server_->start());
        }));
        ASSERT_TRUE(server_ && server_->isRunning());
    }

    LinkedHosts hosts_;
    std::unique_ptr<RecordingServer> server_;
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
TEST_F(HttpPeerPolicy, ServesTheLocalSubnetAndClosesOnOthers) {
    const auto* client =
        hosts_.addHost({"10.231.1.1/24", "fd77:1::1/64", "fe80::77:1/64"},
                       {"10.231.1.2/24", "10.232.7.2/24", "fd77:1::2/64", "fd77:2::2/64", "fe80::77:2/64"});
    ASSERT_TRUE(client) << hosts_.error();
    for (const std::string network : {"10.232.7.0/24", "fd77:2::/64"}) {  // a route, not a subnet
        ASSERT_TRUE(
            hosts_.ip(hosts_.serverNamespace(), {"route", "add", network, "dev", client->serverInterface}))
            << hosts_.error();
    }

    ASSERT_NO_FATAL_FAILURE(startServer());
    const auto port = server_->port();

    const std::string& served = kServed;
    std::string inside;
    std::string outside, inside6, linkLocal, outside6;
    ASSERT_TRUE(LinkedHosts::runIn(client->nameSpace, [&] {
        inside = untilServed([&] { return requestFrom("10.231.1.2", "10.231.1.1", port); });
        inside6 = untilServed([&] { return requestFrom("fd77:1::2", "fd77:1::1", port); });
        linkLocal =
            untilServed([&] { return requestFrom("fe80::77:2", "fe80::77:1", port, client->interface); });
        // Both families carry traffic now, so a refusal is the policy's and not the link's.
        outside = requestFrom("10.232.7.2", "10.231.1.1", port);
        outside6 = requestFrom("fd77:2::2", "fd77:1::1", port);
    }));
    EXPECT_EQ(inside, served);
    EXPECT_EQ(inside6, served);
    EXPECT_EQ(linkLocal, served);
    EXPECT_EQ(outside, "");
    EXPECT_EQ(outside6, "");
    // The server closes a refused connection before it tells of it: the client may learn first.
    for (int i = 0; i < 50 && server_->refused().size() < 2; ++i) {
        std::this_thread::sleep_for(100ms);
    }
    EXPECT_EQ(server_->refused(), (std::vector<std::string>{"10.232.7.2", "fd77:2::2"}));
}

// One host of the local network holding 20 IPv6 addresses of its /64 (global, and link-local, where
// every host shares fe80::/64), each holding partial request heads, counts as one peer: a client of
// another IPv4 address is still served, and so is another host of the same /64, for whom the host's
// oldest partial head makes room. And when the table is full all the same (20 IPv4 peers within their
// share, each holding a partial head), a newcomer takes the place of the oldest connection still
// inside its head.
TEST_F(HttpPeerPolicy, ManyAddressesOfOneHostLockNoOneOut) {
    std::vector<std::string> hostAddresses, hostLinkLocal, lanPeers, clientAddresses;
    for (int i = 0; i < 20; ++i) {
        hostAddresses.push_back("fd78:1::" + std::to_string(100 + i));
        hostLinkLocal.push_back("fe80::78:" + std::to_string(100 + i));
        lanPeers.push_back("10.233.1." + std::to_string(10 + i));
        clientAddresses.insert(
            clientAddresses.end(),
            {hostAddresses.back() + "/64", hostLinkLocal.back() + "/64", lanPeers.back() + "/24"});
    }
    // Another host of the same networks.
    clientAddresses.insert(clientAddresses.end(), {"fd78:1::200/64", "fe80::78:200/64", "10.233.1.2/24"});
    const auto* client = hosts_.addHost({"10.233.1.1/24", "fd78:1::1/64", "fe80::78:1/64"}, clientAddresses);
    ASSERT_TRUE(client) << hosts_.error();

    HttpServer::ConnectionLimits limits;
    limits.maxConnections = 16;
    limits.maxConnectionsPerPeer = 4;
    ASSERT_NO_FATAL_FAILURE(startServer(limits));
    const auto port = server_->port();
    const std::string& served = kServed;
    const auto serverFor = [](const std::string& source) -> std::string {
        return source.starts_with("fe80:")             ? "fe80::78:1"
               : source.find(':') != std::string::npos ? "fd78:1::1"
                                                       : "10.233.1.1";
    };
    const auto holdHeads = [&](const std::vector<std::string>& sources, int each,
                               std::vector<std::unique_ptr<HttpTestClient>>& held) {
        for (const auto& source : sources) {
            for (int i = 0; i < each; ++i) {
                auto connection = connectFrom(source, serverFor(source), port,
                                              source.starts_with("fe80:") ? client->interface : "");
                if (connection->connected()) {
                    connection->send("POST /x HTTP/1.1\r\n");
                    held.push_back(std::move(connection));
                }
            }
        }
        std::this_thread::sleep_for(500ms);  // the server takes them in
    };

    std::string linkReady, linkReady6, linkReadyLinkLocal, besideManyAddresses, sameNetwork, sameLinkLocal,
        besideFullTable;
    std::size_t openWithHost = 0;
    std::vector<std::unique_ptr<HttpTestClient>> held;
    ASSERT_TRUE(LinkedHosts::runIn(client->nameSpace, [&] {
        linkReady = untilServed([&] { return requestFrom("10.233.1.2", "10.233.1.1", port); });
        linkReady6 = untilServed([&] { return requestFrom(hostAddresses[0], "fd78:1::1", port); });
        linkReadyLinkLocal =
            untilServed([&] { return requestFrom(hostLinkLocal[0], "fe80::78:1", port, client->interface); });
        holdHeads(hostAddresses, 3, held);
        openWithHost = server_->openConnections();
        besideManyAddresses = requestFrom("10.233.1.2", "10.233.1.1", port);
        sameNetwork = requestFrom("fd78:1::200", "fd78:1::1", port);
        holdHeads(hostLinkLocal, 3, held);
        sameLinkLocal = requestFrom("fe80::78:200", "fe80::78:1", port, client->interface);
        holdHeads(lanPeers, 1, held);
        besideFullTable = requestFrom("10.233.1.2", "10.233.1.1", port);
    }));
    held.clear();
    EXPECT_EQ(linkReady, served);
    EXPECT_EQ(linkReady6, served);
    EXPECT_EQ(linkReadyLinkLocal, served);
    EXPECT_EQ(openWithHost, limits.maxConnectionsPerPeer);
    EXPECT_EQ(besideManyAddresses, served);
    EXPECT_EQ(sameNetwork, served);
    EXPECT_EQ(sameLinkLocal, served);
    EXPECT_EQ(besideFullTable, served);
    EXPECT_LE(server_->openConnections(), limits.maxConnections);
}

// One host of the local network sends 32 request bodies from an address of its /64 and 32 from its
// link-local address (all of fe80::/64 is one peer), each a head and one byte, then nothing more for
// now: both shares are full of bodies and none is inside its head. Another host of that /64, and
// another link-local address, are still served: each takes the place of a slow body of its share.
TEST_F(HttpPeerPolicy, SlowBodiesOfOneHostLockNoNeighbourOut) {
    const auto* client =
        hosts_.addHost({"fd79:1::1/64", "fe80::79:1/64"},
                       {"fd79:1::100/64", "fe80::79:100/64", "fd79:1::200/64", "fe80::79:200/64"});
    ASSERT_TRUE(client) << hosts_.error();

    const HttpServer::ConnectionLimits limits;  // as the daemon serves by default
    ASSERT_NO_FATAL_FAILURE(startServer(limits));
    const auto port = server_->port();
    const std::string& served = kServed;

    std::string linkReady, linkReadyLinkLocal, neighbour, neighbourLinkLocal;
    std::size_t openWithSlowBodies = 0;
    int slowBodiesClosed = 0;
    std::vector<std::unique_ptr<HttpTestClient>> slowBodies;
    ASSERT_TRUE(LinkedHosts::runIn(client->nameSpace, [&] {
        linkReady = untilServed([&] { return requestFrom("fd79:1::100", "fd79:1::1", port); });
        linkReadyLinkLocal =
            untilServed([&] { return requestFrom("fe80::79:100", "fe80::79:1", port, client->interface); });
        const std::string opening = "POST /x HTTP/1.1\r\nHost: x\r\nContent-Length: 1000\r\n\r\nx";
        for (std::size_t i = 0; i < limits.maxConnectionsPerPeer; ++i) {
            for (const auto& [source, target, interface] :
                 {std::tuple<std::string, std::string, std::string>{"fd79:1::100", "fd79:1::1", ""},
                  {"fe80::79:100", "fe80::79:1", client->interface}}) {
                auto connection = connectFrom(source, target, port, interface);
                if (connection->connected()) {
                    connection->send(opening);
                    slowBodies.push_back(std::move(connection));
                }
            }
        }
        for (int i = 0; i < 100 && server_->openConnections() < 2 * limits.maxConnectionsPerPeer; ++i) {
            std::this_thread::sleep_for(100ms);
        }
        openWithSlowBodies = server_->openConnections();
        // A body is judged by its pace once it has gone on for a while; until then a newcomer is closed.
        std::this_thread::sleep_for(HttpServer::bodyPaceGrace);
        neighbour = untilServed([&] { return requestFrom("fd79:1::200", "fd79:1::1", port); });
        neighbourLinkLocal =
            untilServed([&] { return requestFrom("fe80::79:200", "fe80::79:1", port, client->interface); });
    }));
    // One slow body of each share made room; the others are still being read.
    for (int i = 0; i < 20 && slowBodiesClosed < 2; ++i) {
        slowBodiesClosed =
            static_cast<int>(std::count_if(slowBodies.begin(), slowBodies.end(), [](auto& body) {
                return body->closed(std::chrono::milliseconds(2));
            }));
    }
    slowBodies.clear();
    EXPECT_EQ(linkReady, served);
    EXPECT_EQ(linkReadyLinkLocal, served);
    EXPECT_EQ(openWithSlowBodies, 2 * limits.maxConnectionsPerPeer);
    EXPECT_EQ(slowBodiesClosed, 2);
    EXPECT_EQ(neighbour, served);
    EXPECT_EQ(neighbourLinkLocal, served);
}
