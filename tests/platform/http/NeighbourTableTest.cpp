// The neighbour table as the kernel holds it, read in network namespaces of the tests' own.
#include <gtest/gtest.h>
#include <net/if.h>
#include <unistd.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/http/HttpServer.h"
#include "platform/http/NeighbourTable.h"
#include "tests/platform/http/HttpTestClient.h"
#include "tests/support/LinkedHosts.h"
#include "tests/support/Wait.h"

using tavrin::platform::HttpServer;
using tavrin::platform::NeighbourTable;
using tavrin::test::HttpTestClient;
using tavrin::test::LinkedHosts;

namespace {

using Found = std::optional<std::string>;

// What the table answers for `address` ("fe80::1%eth0" names its interface) in the namespace.
Found lookUpIn(const std::string& nameSpace, const std::string& address) {
    Found found = "(not looked up)";
    LinkedHosts::runIn(nameSpace, [&] {
        // The interface's name resolves to its index in this namespace.
        found = NeighbourTable::linkLayerAddress(boost::asio::ip::make_address(address));
    });
    return found;
}

}  // namespace

// One host on the server's link, with an IPv4 address, a link-local one and two of an IPv6 /64 (stable
// and temporary, as phones have), is one link-layer address whichever it connects from; another host
// is another. An address of the host reached through it as a router (so not on the link), and
// loopback, have none.
TEST(NeighbourTable, OneHostOnTheLinkIsOneLinkLayerAddressWhateverItsAddresses) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root for network namespaces";
    }
    LinkedHosts hosts;
    ASSERT_TRUE(hosts.start()) << hosts.error();
    const auto* phone =
        hosts.addHost({"10.241.1.1/24", "fd41:1::1/64", "fe80::41:1/64"},
                      {"10.241.1.2/24", "fe80::41:2/64", "fd41:1::a/64", "fd41:1::b/64", "10.241.9.2/24"});
    ASSERT_TRUE(phone) << hosts.error();
    const auto* other = hosts.addHost({"10.241.2.1/24"}, {"10.241.2.2/24"});
    ASSERT_TRUE(other) << hosts.error();
    ASSERT_TRUE(hosts.ip(hosts.serverNamespace(), {"route", "add", "10.241.9.0/24", "via", "10.241.1.2"}))
        << hosts.error();

    std::unique_ptr<HttpServer> server;
    LinkedHosts::runIn(hosts.serverNamespace(), [&] {
        server = std::make_unique<HttpServer>();
        ASSERT_TRUE(server->start());
    });
    ASSERT_TRUE(server && server->isRunning());
    const auto port = server->port();
    struct Source {
        const LinkedHosts::Host* host;
        std::string address;  // the host's
        std::string serverAddress;
        std::string asServerSees;  // the address, scoped to the server's interface when link-local
        Found expected;
    };
    const std::vector<Source> sources{
        {phone, "10.241.1.2", "10.241.1.1", "10.241.1.2", phone->linkLayerAddress},
        {phone, "fe80::41:2%" + phone->interface, "fe80::41:1%" + phone->interface,
         "fe80::41:2%" + phone->serverInterface, phone->linkLayerAddress},
        {phone, "fd41:1::a", "fd41:1::1", "fd41:1::a", phone->linkLayerAddress},
        {phone, "fd41:1::b", "fd41:1::1", "fd41:1::b", phone->linkLayerAddress},
        {phone, "10.241.9.2", "10.241.1.1", "10.241.9.2", std::nullopt},
        {other, "10.241.2.2", "10.241.2.1", "10.241.2.2", other->linkLayerAddress},
    };
    for (const auto& source : sources) {
        // A connection is answered once the server has resolved the peer (or its router); a new link
        // may need a moment before it carries traffic.
        bool connected = false;
        LinkedHosts::runIn(source.host->nameSpace, [&] {
            connected = tavrin::test::waitUntil(
                [&] { return HttpTestClient(port, source.serverAddress, source.address).connected(); }, 20000,
                std::chrono::milliseconds(100));
        });
        ASSERT_TRUE(connected) << source.address;
        EXPECT_EQ(lookUpIn(hosts.serverNamespace(), source.asServerSees), source.expected) << source.address;
    }
    EXPECT_EQ(lookUpIn(hosts.serverNamespace(), "127.0.0.1"), std::nullopt);
    EXPECT_EQ(lookUpIn(hosts.serverNamespace(), "::1"), std::nullopt);
    server.reset();  // its threads end inside the namespace before it goes
}

// Only an entry that knows its link-layer address counts, and only when the entries of an address
// agree: one on another interface than the scope asked for does not count.
TEST(NeighbourTable, OnlyAKnownAndUnambiguousEntryCounts) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root for network namespaces";
    }
    LinkedHosts hosts;
    ASSERT_TRUE(hosts.start()) << hosts.error();
    const auto* first = hosts.addHost({"10.242.1.1/24"}, {"10.242.1.2/24"});
    ASSERT_TRUE(first) << hosts.error();
    const auto* second = hosts.addHost({"10.242.2.1/24"}, {"10.242.2.2/24"});
    ASSERT_TRUE(second) << hosts.error();
    const auto entry = [&](const std::string& address, const std::string& linkLayer, const std::string& state,
                           const std::string& interface) {
        std::vector<std::string> arguments{"neigh", "add", address};
        if (!linkLayer.empty()) {
            arguments.insert(arguments.end(), {"lladdr", linkLayer});
        }
        arguments.insert(arguments.end(), {"dev", interface, "nud", state});
        return hosts.ip(hosts.serverNamespace(), arguments);
    };
    const std::string& link = first->serverInterface;
    ASSERT_TRUE(entry("10.242.1.10", "02:00:5e:00:00:10", "permanent", link)) << hosts.error();
    ASSERT_TRUE(entry("10.242.1.11", "02:00:5e:00:00:11", "stale", link)) << hosts.error();
    ASSERT_TRUE(entry("10.242.1.12", "02:00:5e:00:00:12", "incomplete", link)) << hosts.error();
    ASSERT_TRUE(entry("10.242.1.13", "02:00:5e:00:00:13", "failed", link)) << hosts.error();
    ASSERT_TRUE(entry("fd42::10", "02:00:5e:00:00:20", "permanent", link)) << hosts.error();
    // One address on both links, behind two link-layer addresses.
    ASSERT_TRUE(entry("fe80::42:5", "02:00:5e:00:00:05", "permanent", link)) << hosts.error();
    ASSERT_TRUE(entry("fe80::42:5", "02:00:5e:00:00:06", "permanent", second->serverInterface))
        << hosts.error();

    const std::map<std::string, Found> expected{
        {"10.242.1.10", "02:00:5e:00:00:10"},
        {"::ffff:10.242.1.10", "02:00:5e:00:00:10"},
        {"10.242.1.11", "02:00:5e:00:00:11"},
        {"10.242.1.12", std::nullopt},
        {"10.242.1.13", std::nullopt},
        {"10.242.1.14", std::nullopt},
        {"fd42::10", "02:00:5e:00:00:20"},
        {"fd42::11", std::nullopt},
        {"fe80::42:5", std::nullopt},
        {"fe80::42:5%" + link, "02:00:5e:00:00:05"},
        {"fe80::42:5%" + second->serverInterface, "02:00:5e:00:00:06"},
    };
    for (const auto& [address, linkLayer] : expected) {
        EXPECT_EQ(lookUpIn(hosts.serverNamespace(), address), linkLayer) << address;
    }
}
