#pragma once

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace tavrin::test {

/// A private Bonjour test network for tests: a network namespace whose only link is its loopback, a
/// private D-Bus system bus and a real avahi-daemon serving only that loopback (scripts/testnet). mDNS
/// never leaves the namespace, and any number of networks can run side by side (ctest -j).
///
/// Typical use in a GoogleTest fixture:
///
///   TestNetwork& net = TestNetwork::shared();    // started on first use, stopped at exit
///   ASSERT_TRUE(net.isRunning()) << net.error();  // shared() has applied environment() already
///   ... publish through platform/dnssd, run the main loop ...
///   auto found = net.run({"avahi-browse", "-rtp", "_ipp._tcp"});
///   EXPECT_NE(found.output.find("Laser"), std::string::npos);
///
/// A process in the root namespace reaches the namespaced avahi-daemon over D-Bus once
/// DBUS_SYSTEM_BUS_ADDRESS is set as environment() says (applyEnvironment() sets it in this process;
/// for a child process, such as a daemon under test, pass environment() to it). Clients that must see
/// the namespace's multicast traffic themselves (ippfind, or anything resolving addresses) run inside
/// it with run(). The destructor stops the network; a network whose test process died is removed by
/// the next start() of any TestNetwork (scripts/testnet sweep).
///
/// libdbus reads DBUS_SYSTEM_BUS_ADDRESS only once per process, at its first use of the system bus,
/// so a process that talks to Avahi itself must stay with one network: use shared() there, and call
/// it before anything in the process uses D-Bus (HostNames::localHostName() does). Separate TestNetwork
/// objects suit tests that only run other programs (a daemon under test, avahi-browse) against them. Under
/// ctest every test runs in its own process, so each gets a network of its own; tests of one process share
/// one and should give their services distinct names, or wait with waitUntilNoServices() until an earlier
/// test's are gone (a test repeated in one process publishes the same names again).
///
/// Needs root (network namespaces); canRun() tells whether this machine can run one.
class TestNetwork {
public:
    struct Result {
        int exitCode = -1;   // the command's exit status; -1 when it could not run or was killed
        std::string output;  // its standard output
        std::string errors;  // its standard error
    };

    TestNetwork() = default;
    ~TestNetwork();
    TestNetwork(const TestNetwork&) = delete;
    TestNetwork& operator=(const TestNetwork&) = delete;

    /// The process's network, started (and its environment applied) on the first call, stopped when
    /// the process exits. When it cannot start, isRunning() is false and error() says why.
    static TestNetwork& shared();

    /// Whether this process may create test networks (root, and the script's tools installed); when
    /// not, `why` says what is missing.
    static bool canRun(std::string* why = nullptr);

    /// Creates the network and waits until its avahi-daemon accepts registrations. Answers false, with
    /// the reason in error(), when that fails.
    bool start();

    /// Destroys the network: daemons, namespace, temporary folder. Safe to call more than once.
    void stop();

    bool isRunning() const { return !dir_.empty(); }
    const std::string& error() const { return error_; }
    const std::string& directory() const { return dir_; }     // the network's temporary folder
    const std::string& namespaceName() const { return ns_; }  // for `ip netns exec`
    const std::string& dbusAddress() const { return dbusAddress_; }

    /// The environment variables a process needs to use this network's avahi-daemon.
    std::vector<std::pair<std::string, std::string>> environment() const;

    /// Sets environment() in this process (for avahi-client used in-process).
    void applyEnvironment() const;

    /// Runs argv inside the namespace, with environment() set, and waits at most timeoutSeconds.
    Result run(const std::vector<std::string>& argv, int timeoutSeconds = 30) const;

    /// The argument list that runs argv inside the namespace (inPeer: the peer's) with the matching bus
    /// address, for a long-running child such as avahi-publish (started with platform/process).
    std::vector<std::string> command(const std::vector<std::string>& argv, bool inPeer = false) const;

    /// Moves the calling thread into the namespace, so that what it asks of the kernel (interface
    /// addresses, sockets) is the namespace's; threads it starts later are there too. D-Bus and the
    /// network's avahi-daemon are reached as before. stop() brings the thread back first (the network's
    /// removal ends every process inside the namespace).
    bool enterNamespace();

    /// Adds a second host (scripts/testnet peer-start): a namespace of its own, joined to this one by a
    /// veth pair (linkAddress here, peerAddress there, one IPv4 /24), with its own D-Bus bus and
    /// avahi-daemon (host name "tavrin-peer") serving only that link. What it publishes resolves to
    /// peerAddress, which is not an address of this network's namespace. The peer stays until stop();
    /// a second call answers whether it runs.
    bool startPeer();
    static constexpr const char* linkAddress = "10.77.0.1";
    static constexpr const char* peerAddress = "10.77.0.2";

    /// Runs argv inside the peer's namespace, with the peer's bus address, as run() does.
    Result runInPeer(const std::vector<std::string>& argv, int timeoutSeconds = 30) const;

    /// Waits until this network's avahi-daemon holds no service of `type` ("_ipp._tcp"): none
    /// published, and none withdrawn but still cached (a withdrawn service lingers about a second).
    /// Tests of one process that publish the same names call it first, so that a service an earlier
    /// test withdrew is not found as theirs and then lost. Answers false when some remain after timeoutMs.
    bool waitUntilNoServices(const std::string& type, int timeoutMs = 10000) const;

    /// Stops or starts this network's avahi-daemon only (D-Bus and the namespace stay), to test
    /// clients that must survive the daemon going away and coming back.
    bool stopAvahi();
    bool startAvahi();

    /// Runs any command (not in the namespace), capturing its output; used by the methods above.
    static Result runProcess(const std::vector<std::string>& argv, int timeoutSeconds);

    /// Path of scripts/testnet in the source tree.
    static std::string scriptPath();

private:
    std::string dir_;
    std::string ns_;
    std::string dbusAddress_;
    std::string error_;
    bool peerRunning_ = false;
    int enteredFrom_ = -1;  // the namespace the entering thread came from
    pid_t enteredBy_ = 0;
};

/// A test fixture on this process's shared network, layered over `Base`: skipped where no test
/// network can run, failed where it cannot start; Base::SetUp() runs only once the network is there.
template <class Base = ::testing::Test>
class WithTestNetwork : public Base {
protected:
    void SetUp() override {
        std::string why;
        if (!TestNetwork::canRun(&why)) {
            GTEST_SKIP() << why;
        }
        ASSERT_TRUE(net.isRunning()) << net.error();
        Base::SetUp();
    }

    TestNetwork& net = TestNetwork::shared();
};

}  // namespace tavrin::test
