#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "HttpTestClient.h"
#include "platform/http/HttpServer.h"
#include "platform/http/LocalNetworkPolicy.h"

using tavrin::platform::HttpServer;
using tavrin::platform::LocalNetworkPolicy;
using namespace std::chrono_literals;

namespace {

class RecordingServer : public HttpServer {
public:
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

// Connects from a given source address and answers the first bytes of the reply ("" when the
// server closed without one).
std::string requestFrom(const std::string& source, const std::string& server, std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    inet_pton(AF_INET, source.c_str(), &local.sin_addr);
    sockaddr_in remote{};
    remote.sin_family = AF_INET;
    remote.sin_port = htons(port);
    inet_pton(AF_INET, server.c_str(), &remote.sin_addr);
    std::string reply;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) == 0 &&
        ::connect(fd, reinterpret_cast<sockaddr*>(&remote), sizeof remote) == 0) {
        const std::string request = "GET / HTTP/1.1\r\nHost: x\r\n\r\n";
        (void)::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
        timeval timeout{5, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        char buffer[256];
        const auto n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n > 0) {
            reply.assign(buffer, static_cast<std::size_t>(n));
        }
    }
    ::close(fd);
    return reply;
}

}  // namespace

// Other addresses depend on this machine's interfaces: the namespace test below covers them.
TEST(LocalNetworkPolicy, LoopbackIsLocal) {
    using boost::asio::ip::make_address;
    EXPECT_TRUE(LocalNetworkPolicy::isLocalPeer(make_address("127.0.0.1")));
    EXPECT_TRUE(LocalNetworkPolicy::isLocalPeer(make_address("127.8.9.10")));
    EXPECT_TRUE(LocalNetworkPolicy::isLocalPeer(make_address("::1")));
    EXPECT_TRUE(LocalNetworkPolicy::isLocalPeer(make_address("::ffff:127.0.0.1")));
}

// A server in a namespace of its own, reached over a veth pair from a second namespace whose client
// holds one address inside the server's subnet and one outside every subnet of the server.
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
    ASSERT_TRUE(run(inClient + "ip addr add 10.231.1.2/24 dev " + clientLink));
    ASSERT_TRUE(run(inClient + "ip addr add 10.232.7.2/24 dev " + clientLink));
    ASSERT_TRUE(run(inClient + "ip link set " + clientLink + " up"));

    std::unique_ptr<RecordingServer> server;
    inNamespace(serverNs, [&] {
        server = std::make_unique<RecordingServer>();
        ASSERT_TRUE(server->start());
    });
    ASSERT_TRUE(server && server->isRunning());
    const auto port = server->port();

    std::string inside;
    std::string outside;
    inNamespace(clientNs, [&] {
        // The veth link may need a moment before it carries traffic.
        for (int attempt = 0; attempt < 50 && inside.empty(); ++attempt) {
            inside = requestFrom("10.231.1.2", "10.231.1.1", port);
            if (inside.empty()) {
                std::this_thread::sleep_for(100ms);
            }
        }
        outside = requestFrom("10.232.7.2", "10.231.1.1", port);
    });
    EXPECT_EQ(inside.substr(0, 22), "HTTP/1.1 404 Not Found");
    EXPECT_EQ(outside, "");
    EXPECT_EQ(server->refused(), std::vector<std::string>{"10.232.7.2"});
    server.reset();  // its threads end inside the namespace before it goes
}
