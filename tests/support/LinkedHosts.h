#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace tavrin::test {

/// Hosts on the links of a server, for tests of what a server tells apart by link-layer address: a
/// network namespace for the server and one for each host, each host joined to the server by a veth
/// pair of its own, so that each has a link-layer address of its own (a fixed one, given below).
/// Nothing leaves these namespaces; the destructor removes them. Needs root.
///
///   LinkedHosts hosts;
///   ASSERT_TRUE(hosts.start()) << hosts.error();
///   const auto* phone = hosts.addHost({"10.240.1.1/24"}, {"10.240.1.2/24", "fd40:1::2/64"});
///   LinkedHosts::runIn(hosts.serverNamespace(), [&] { server.start(); });  // its threads stay there
///   LinkedHosts::runIn(phone->nameSpace, [&] { ... connect from 10.240.1.2 ... });
class LinkedHosts {
public:
    struct Host {
        std::string nameSpace;         // for `ip netns exec`
        std::string interface;         // the host's end of its veth pair (the scope of its link-local peers)
        std::string serverInterface;   // the server's end
        std::string linkLayerAddress;  // of the host's end, as "02:7a:00:00:01:02"
    };

    LinkedHosts();
    ~LinkedHosts();
    LinkedHosts(const LinkedHosts&) = delete;
    LinkedHosts& operator=(const LinkedHosts&) = delete;

    /// Creates the server's namespace, its loopback up. Answers false, with error(), when it cannot.
    bool start();

    /// Adds a host joined to the server by a new veth pair: `serverAddresses` on the server's end,
    /// `hostAddresses` on the host's ("10.240.1.2/24", "fd40:1::2/64", "fe80::40:2/64"; IPv6 without
    /// duplicate address detection), both ends up. Answers null, with error(), when that fails.
    const Host* addHost(const std::vector<std::string>& serverAddresses,
                        const std::vector<std::string>& hostAddresses);

    /// Runs `ip` with `arguments` inside the namespace `nameSpace`; false, with error(), when it fails.
    bool ip(const std::string& nameSpace, const std::vector<std::string>& arguments);

    const std::string& serverNamespace() const { return serverNamespace_; }
    const std::string& error() const { return error_; }

    /// Runs `fn` on a thread inside the network namespace `nameSpace` and waits for it; threads that
    /// `fn` starts stay there. Answers false, without running `fn`, when the thread cannot enter it.
    static bool runIn(const std::string& nameSpace, const std::function<void()>& fn);

private:
    std::string prefix_;  // of every name made here
    std::string serverNamespace_;
    std::vector<std::unique_ptr<Host>> hosts_;
    std::string error_;
};

}  // namespace tavrin::test
