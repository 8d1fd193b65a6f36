/*
 * Builds linked network namespaces by running the `ip` tool. start() makes the server's namespace,
 * and each addHost() makes a host namespace and one veth pair joining it to the server. runIn()
 * moves a fresh thread into a namespace through the file `ip netns add` leaves for it. All names
 * come from one prefix made at construction, and each host's names and link-layer addresses follow
 * from its number. Failures leave their text for error(), and the destructor deletes every
 * namespace it recorded.
 */
#include "tests/support/LinkedHosts.h"

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <thread>

#include "tests/support/TestNetwork.h"

namespace tavrin::test {

namespace {

// Counts instances across the process; only the last decimal digit reaches the prefix, which keeps
// interface names short.
std::atomic<int> sequence{0};

// Prints only the low byte as two lower-case digits: host 1 gives "01" and host 26 gives "1a".
std::string twoHexDigits(std::size_t value) {
    char text[3];
    std::snprintf(text, sizeof text, "%02zx", value & 0xff);
    return text;
}

}  // namespace

// Names carry the process id, so that tests running side by side never meet; interface names stay
// within the kernel's 15 characters.
LinkedHosts::LinkedHosts()
    : prefix_("lh" + std::to_string(::getpid()) + "x" + std::to_string(sequence++ % 10)),
      serverNamespace_(prefix_ + "-server") {}

LinkedHosts::~LinkedHosts() {
    // A namespace's end of a veth pair goes with the namespace, and its peer end with it.
    for (const auto& host : hosts_) {
        TestNetwork::runProcess({"ip", "netns", "delete", host->nameSpace}, 30);
    }
    TestNetwork::runProcess({"ip", "netns", "delete", serverNamespace_}, 30);
}

bool LinkedHosts::start() {
    TestNetwork::runProcess({"ip", "netns", "delete", serverNamespace_}, 30);  // left by a test that died
    const auto added = TestNetwork::runProcess({"ip", "netns", "add", serverNamespace_}, 30);
    if (added.exitCode != 0) {
        error_ = "ip netns add " + serverNamespace_ + ": " + added.errors;
        return false;
    }
    return ip(serverNamespace_, {"link", "set", "lo", "up"});
}

const LinkedHosts::Host* LinkedHosts::addHost(const std::vector<std::string>& serverAddresses,
                                              const std::vector<std::string>& hostAddresses) {
    // Hosts are numbered from 1. The first gets "<prefix>-host1", "<prefix>h1" and "<prefix>s1",
    // with link-layer address 02:7a:00:00:01:02 on its end and 02:7a:00:00:01:01 on the server's
    // end.
    const std::size_t number = hosts_.size() + 1;
    auto host = std::make_unique<Host>();
    host->nameSpace = prefix_ + "-host" + std::to_string(number);
    host->interface = prefix_ + "h" + std::to_string(number);
    host->serverInterface = prefix_ + "s" + std::to_string(number);
    host->linkLayerAddress = "02:7a:00:00:" + twoHexDigits(number) + ":02";
    const std::string serverLinkLayer = "02:7a:00:00:" + twoHexDigits(number) + ":01";
    TestNetwork::runProcess({"ip", "netns", "delete", host->nameSpace}, 30);
    const auto added = TestNetwork::runProcess({"ip", "netns", "add", host->nameSpace}, 30);
    if (added.exitCode != 0) {
        error_ = "ip netns add " + host->nameSpace + ": " + added.errors;
        return nullptr;
    }
    // The host is recorded before its link is made, so the destructor deletes its namespace even
    // when a later step fails.
    const Host& made = *hosts_.emplace_back(std::move(host));
    // One command makes both ends and puts each into its own namespace with its fixed address, so
    // neither end ever shows outside them.
    const auto linked =
        TestNetwork::runProcess({"ip", "link", "add", made.serverInterface, "netns", serverNamespace_,
                                 "address", serverLinkLayer, "type", "veth", "peer", "name", made.interface,
                                 "netns", made.nameSpace, "address", made.linkLayerAddress},
                                30);
    if (linked.exitCode != 0) {
        error_ = "ip link add " + made.serverInterface + ": " + linked.errors;
        return nullptr;
    }
    const auto addAll = [&](const std::string& nameSpace, const std::string& interface,
                            const std::vector<std::string>& addresses) {
        for (const auto& address : addresses) {
            std::vector<std::string> arguments{"address", "add", address, "dev", interface};
            // A colon marks an IPv6 address. Without duplicate address detection, the address is
            // usable at once instead of staying tentative.
            if (address.find(':') != std::string::npos) {
                arguments.emplace_back("nodad");
            }
            if (!ip(nameSpace, arguments)) {
                return false;
            }
        }
        return ip(nameSpace, {"link", "set", interface, "up"});
    };
    // Stops at the first failing step; ip() has already put that step's text in error_.
    if (!addAll(serverNamespace_, made.serverInterface, serverAddresses) ||
        !addAll(made.nameSpace, made.interface, hostAddresses) ||
        !ip(made.nameSpace, {"link", "set", "lo", "up"})) {
        return nullptr;
    }
    return &made;
}

bool LinkedHosts::ip(const std::string& nameSpace, const std::vector<std::string>& arguments) {
    std::vector<std::string> command{"ip", "-n", nameSpace};
    command.insert(command.end(), arguments.begin(), arguments.end());
    const auto result = TestNetwork::runProcess(command, 30);
    if (result.exitCode != 0) {
        // Echoes the command word by word, e.g. "ip -n <server namespace> link set lo up : ",
        // followed by what ip printed.
        std::string text;
        for (const auto& word : command) {
            text += word + " ";
        }
        error_ = text + ": " + result.errors;
        return false;
    }
    return true;
}

bool LinkedHosts::runIn(const std::string& nameSpace, const std::function<void()>& fn) {
    bool entered = false;
    // setns changes only the calling thread. A fresh thread therefore enters the namespace while
    // the caller's thread stays where it was, and `entered` is read only after join().
    std::thread([&] {
        const int fd = ::open(("/run/netns/" + nameSpace).c_str(), O_RDONLY | O_CLOEXEC);
        entered = fd >= 0 && ::setns(fd, CLONE_NEWNET) == 0;
        // Once setns has run, the descriptor is no longer needed; the thread stays in the
        // namespace.
        if (fd >= 0) {
            ::close(fd);
        }
        if (entered) {
            fn();
        }
    }).join();
    return entered;
}

}  // namespace tavrin::test
