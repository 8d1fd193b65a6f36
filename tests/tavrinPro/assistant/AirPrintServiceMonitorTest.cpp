#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/un.h>

#include <QCoreApplication>
#include <algorithm>
#include <map>
#include <sstream>

#include "common/PrinterConfig.h"
#include "common/TavrinPreferences.h"
#include "platform/dnssd/DnssdService.h"
#include "platform/http/LocalHostAddresses.h"
#include "platform/qtloop/QtMainLoop.h"
#include "tavrinDaemon/IppVirtualDestination.h"
#include "tavrinPro/AirPrintServiceMonitor.h"
#include "tests/support/TempRoot.h"
#include "tests/tavrinPro/assistant/AssistantTestSupport.h"

namespace tavrin::test {
namespace {

const std::string kCloud = AirPrintServiceMonitor::cloudMarker;

// One application for the whole test program, as in the application itself.
void application() {
    static int argc = 1;
    static char name[] = "AirPrintServiceMonitorTest";
    static char* argv[] = {name, nullptr};
    static auto* app = [] {
        auto* made = new QCoreApplication(argc, argv);
        platform::QtMainLoop::install();
        return made;
    }();
    (void)app;
}

struct Report {
    std::string kind;  // "add", "remove", "find"
    std::string key;
    std::shared_ptr<const AirPrintStatus> status;
};

class Recorder : public AirPrintServiceMonitorDelegate {
public:
    void airPrintServiceMonitorDidAddService(AirPrintServiceMonitor&, const std::string& key,
                                             std::shared_ptr<const AirPrintStatus> status) override {
        reports.push_back({"add", key, std::move(status)});
    }
    void airPrintServiceMonitorDidRemoveService(AirPrintServiceMonitor&, const std::string& key,
                                                std::shared_ptr<const AirPrintStatus> status) override {
        reports.push_back({"remove", key, std::move(status)});
    }
    void airPrintServiceMonitorDidFindService(AirPrintServiceMonitor&, const std::string& name,
                                              const std::string& type) override {
        reports.push_back({"find", name + "|" + type, nullptr});
    }

    std::size_t count(const std::string& kind, const std::string& key) const {
        return static_cast<std::size_t>(std::count_if(
            reports.begin(), reports.end(), [&](const Report& r) { return r.kind == kind && r.key == key; }));
    }
    // The last record reported as added under the key.
    std::shared_ptr<const AirPrintStatus> latest(const std::string& key) const {
        for (auto it = reports.rbegin(); it != reports.rend(); ++it) {
            if (it->kind == "add" && it->key == key) {
                return it->status;
            }
        }
        return nullptr;
    }

    std::vector<Report> reports;
};

class AirPrintServiceMonitorTest : public WithTestNetwork<> {
protected:
    void SetUp() override {
        WithTestNetwork<>::SetUp();
        if (HasFatalFailure() || IsSkipped()) {
            return;
        }
        enteredNetwork();
        application();
        // The tests publish under the names an earlier test or repetition used: its withdrawn services
        // must be gone, or they are found, then lost, and the new ones found again.
        ASSERT_TRUE(net.waitUntilNoServices("_ipp._tcp")) << "an earlier test's printers stay in the network";
        monitor.setDelegate(&recorder);
    }
    void TearDown() override { monitor.setDelegate(nullptr); }

    // The key is advertised and its latest record satisfies `ready`.
    bool waitForAdded(
        const std::string& key, const std::function<bool(const AirPrintStatus&)>& ready =
                                    [](const AirPrintStatus&) { return true; }) {
        return spinUntil(
            [&] {
                const auto status = recorder.latest(key);
                return status && monitor.netServicesAdvertised().count(key) && ready(*status);
            },
            kSpinLimitMs);
    }

    Recorder recorder;
    AirPrintServiceMonitor monitor;
};

bool hasAddress(const AirPrintStatus& status, const std::string& address) {
    return status.ipAddresses() && status.ipAddresses()->find(address) != std::string::npos;
}

// Printers of this computer (published here, and the daemon's own destination) and of a second host
// joined by a veth link, each classified as an iPhone on this network would see it.
TEST_F(AirPrintServiceMonitorTest, ClassifiesLocalAndRemotePrinters) {
    ASSERT_TRUE(net.startPeer());
    TempRoot root;  // the daemon's destination reads the product settings
    const std::string urf = "URF=W8,SRGB24";
    Publisher plain(net, "Plain Laser", 631, {urf, "pdl=application/pdf"});
    Publisher upper(net, "Upper Note", 632, {urf, "note=Shared by TAVRIN Pro"});
    Publisher anyPrint(net, "Any Note", 633, {"URF", "note=AnyPrint box"});
    Publisher airPrint(net, "Air Note", 634, {urf, "note=An AirPrint hub"});
    Publisher emptyNote(net, "Empty Note", 635, {urf, "note="});
    Publisher bareNote(net, "Bare Note", 636, {urf, "note"});
    Publisher noUrf(net, "No Urf", 637, {"pdl=application/pdf", "note=Office"});
    Publisher cloud(net, kCloud + "Cloud Jet", 638, {urf});
    Publisher remoteAir(net, "Remote Laser", 639, {urf, "note=Printer in hall"}, true);
    Publisher remotePlain(net, "Remote Inkjet", 640, {"pdl=application/pdf"}, true);
    for (const Publisher* p : {&plain, &upper, &anyPrint, &airPrint, &emptyNote, &bareNote, &noUrf, &cloud,
                               &remoteAir, &remotePlain}) {
        ASSERT_TRUE(p->started());
    }
    auto record = PrinterConfig::createSaveToFileWithName("Daemon Folder", std::nullopt);
    record->setSharing(true);
    IppVirtualDestination daemonPrinter(
        "Daemon Folder", record, std::string("tavrin 5.5.0"),
        TavrinPreferences::createWithPath(root.path(TavrinPreferences::kSystemPath)));
    daemonPrinter.startOnPort(9631);
    ASSERT_NE(daemonPrinter.netService(), nullptr);

    monitor.start();
    EXPECT_TRUE(monitor.isBrowsing());

    // A printer here is seen on the loopback and on the veth link; the record made at its second
    // resolution holds both addresses.
    ASSERT_TRUE(waitForAdded("Plain Laser", [](const AirPrintStatus& s) {
        return hasAddress(s, "127.0.0.1:631") &&
               hasAddress(s, std::string(TestNetwork::linkAddress) + ":631");
    }));
    EXPECT_GE(recorder.count("add", "Plain Laser"), 2u);
    EXPECT_EQ(recorder.count("find", "Plain Laser|_ipp._tcp."), 1u);

    struct Expected {
        std::string key;
        bool local, airPrint, marked;
        std::string status;
    };
    const std::string daemonName = daemonPrinter.netService()->registeredName();
    const std::vector<Expected> expected = {
        {"Plain Laser", true, true, false, "Local AirPrint printer"},
        {"Upper Note", true, true, true, "Local AirPrint printer"},
        {"Any Note", true, true, true, "Local AirPrint printer"},
        {"Air Note", true, true, true, "Local AirPrint printer"},
        {"Empty Note", true, true, false, "Local AirPrint printer"},
        {"Bare Note", true, true, false, "Local AirPrint printer"},
        {"No Urf", true, false, false, "Local AirPrint printer"},
        {"Cloud Jet", true, true, false, "Local AirPrint printer"},
        {daemonName, true, true, true, "Local AirPrint printer"},
        {"Remote Laser", false, true, false, "Remote AirPrint printer"},
        {"Remote Inkjet", false, false, false, "Remote non-AirPrint printer"},
    };
    for (const auto& e : expected) {
        SCOPED_TRACE(e.key);
        ASSERT_TRUE(waitForAdded(e.key));
        const auto status = recorder.latest(e.key);
        EXPECT_EQ(status->isLocalPrinter(), e.local);
        EXPECT_EQ(status->isRemotePrinter(), !e.local);
        EXPECT_EQ(status->isAirPrintEnabled(), e.airPrint);
        EXPECT_EQ(status->isOrvelEnabled(), e.marked);
        EXPECT_EQ(status->status(), e.status);
        EXPECT_TRUE(status->localAddresses() && status->localAddresses()->find("127.0.0.1 (lo.0)") == 0);
    }
    // The remote printers resolve to the peer's address only.
    EXPECT_EQ(recorder.latest("Remote Laser")->ipAddresses(), std::string(TestNetwork::peerAddress) + ":639");
    // A key without a value is present with no value; the advertised name keeps the marker.
    const auto bare = recorder.latest("Bare Note");
    ASSERT_TRUE(bare->txtDictionary());
    EXPECT_EQ(bare->txtDictionary()->at("note"), std::nullopt);
    EXPECT_EQ(recorder.latest("Cloud Jet")->name(), kCloud + "Cloud Jet");
    EXPECT_EQ(recorder.count("find", kCloud + "Cloud Jet|_ipp._tcp."), 1u);
    EXPECT_EQ(recorder.latest("Upper Note")->txtDictionary()->at("note"), "Shared by TAVRIN Pro");
    daemonPrinter.stop();
}

// Removals are reported once per service, also for one never reported as added (no TXT data); a stop
// reports each known printer once and leaves nothing behind; a second stop reports nothing.
TEST_F(AirPrintServiceMonitorTest, ReportsRemovalsAndTheStopOnce) {
    Publisher kept(net, "Kept Printer", 651, {"URF=W8"});
    Publisher gone(net, "Gone Printer", 652, {"URF=W8"});
    Publisher bare(net, "Bare Printer", 653, {});
    Publisher twin(net, "Twin", 654, {"URF=W8", "note=first"});
    ASSERT_TRUE(kept.started() && gone.started() && bare.started() && twin.started());
    monitor.start();
    ASSERT_TRUE(waitForAdded("Kept Printer"));
    ASSERT_TRUE(waitForAdded("Gone Printer"));
    ASSERT_TRUE(waitForAdded("Twin"));
    ASSERT_TRUE(
        spinUntil([&] { return recorder.count("find", "Bare Printer|_ipp._tcp.") == 1; }, kSpinLimitMs));

    // Two names that differ only by the marker share the key: the one resolved last is stored.
    Publisher cloudTwin(net, kCloud + "Twin", 655, {"URF=W8", "note=second"});
    ASSERT_TRUE(cloudTwin.started());
    ASSERT_TRUE(waitForAdded("Twin", [](const AirPrintStatus& s) { return s.name() == kCloud + "Twin"; }));
    EXPECT_EQ(monitor.netServicesAdvertised().at("Twin")->name(), kCloud + "Twin");

    spinFor(1000);                                         // let every resolution finish
    EXPECT_EQ(recorder.count("add", "Bare Printer"), 0u);  // an empty TXT record counts as none

    gone.withdraw();
    bare.withdraw();
    ASSERT_TRUE(spinUntil(
        [&] {
            return recorder.count("remove", "Gone Printer") >= 1 &&
                   recorder.count("remove", "Bare Printer") >= 1;
        },
        kSpinLimitMs));
    cloudTwin.withdraw();  // the removal of either twin removes the key
    ASSERT_TRUE(spinUntil([&] { return recorder.count("remove", "Twin") >= 1; }, kSpinLimitMs));
    spinFor(1500);
    EXPECT_EQ(recorder.count("remove", "Gone Printer"), 1u);
    EXPECT_EQ(recorder.count("remove", "Bare Printer"), 1u);
    EXPECT_EQ(recorder.count("remove", "Twin"), 1u);
    EXPECT_EQ(monitor.netServicesAdvertised().count("Gone Printer"), 0u);
    EXPECT_EQ(monitor.netServicesAdvertised().count("Twin"), 0u);
    // The record handed over with a removal is made from the vanished service: nothing resolved.
    for (const auto& r : recorder.reports) {
        if (r.kind == "remove") {
            EXPECT_FALSE(r.status->ipAddresses());
            EXPECT_FALSE(r.status->txtDictionary());
            EXPECT_TRUE(r.status->isLocalPrinter());
        }
    }

    const auto before = recorder.reports.size();
    monitor.stopBrowser();
    EXPECT_FALSE(monitor.isBrowsing());
    ASSERT_EQ(recorder.reports.size(), before + 1);
    EXPECT_EQ(recorder.reports.back().kind, "remove");
    EXPECT_EQ(recorder.reports.back().key, "Kept Printer");
    EXPECT_EQ(recorder.reports.back().status, recorder.latest("Kept Printer"));  // the stored record
    EXPECT_TRUE(monitor.netServicesAdvertised().empty());
    EXPECT_EQ(monitor.pendingResolvingCount(), 0u);
    monitor.stopBrowser();
    spinFor(500);
    EXPECT_EQ(recorder.reports.size(), before + 1);
}

// When the Avahi daemon goes away its printers are reported removed; browsing resumes when it is back.
TEST_F(AirPrintServiceMonitorTest, SurvivesTheAvahiDaemonGoingAway) {
    Publisher before(net, "Before Restart", 661, {"URF=W8"});
    ASSERT_TRUE(before.started());
    monitor.start();
    ASSERT_TRUE(waitForAdded("Before Restart"));
    ASSERT_TRUE(net.stopAvahi());
    ASSERT_TRUE(spinUntil([&] { return recorder.count("remove", "Before Restart") == 1; }, kSpinLimitMs));
    EXPECT_TRUE(monitor.netServicesAdvertised().empty());
    ASSERT_TRUE(net.startAvahi());
    Publisher after(net, "After Restart", 662, {"URF=W8"});
    ASSERT_TRUE(after.started());
    ASSERT_TRUE(waitForAdded("After Restart"));
    EXPECT_TRUE(monitor.isBrowsing());
    EXPECT_EQ(recorder.count("remove", "Before Restart"), 1u);
}

// A type Avahi will not browse ends the search: the monitor stops by itself.
TEST_F(AirPrintServiceMonitorTest, StopsWhenTheSearchCannotStart) {
    AirPrintServiceMonitor broken("not a type");
    broken.setDelegate(&recorder);
    broken.start();
    ASSERT_TRUE(spinUntil([&] { return !broken.isBrowsing(); }, kSpinLimitMs));
    EXPECT_TRUE(recorder.reports.empty());
}

TEST(AirPrintServiceMonitor, RemovesTheFirstCloudMarkerWhereverItStands) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {kCloud + "Laser", "Laser"},
        {"Office " + kCloud + "Laser", "Office Laser"},
        {kCloud + kCloud + "Laser", kCloud + "Laser"},
        {"\xEE\x81\x89Laser", "\xEE\x81\x89Laser"},  // the private-use character alone is no marker
        {"Laser", "Laser"},
        {"", ""},
    };
    for (const auto& [name, key] : cases) {
        EXPECT_EQ(AirPrintServiceMonitor::removeCloudPrefix(name), key);
    }
}

// The loopback of the test namespace, given a second IPv6 address, holds one IPv4 and two IPv6
// addresses: three keys in the order the system lists them. (Other links, such as the peer's that an
// earlier test of the process may have added, have keys of their own.)
TEST(LocalHostAddresses, KeysEachInterfacesAddressesInTheSystemsOrder) {
    std::string why;
    if (!TestNetwork::canRun(&why)) {
        GTEST_SKIP() << why;
    }
    TestNetwork& net = enteredNetwork();
    ASSERT_TRUE(net.isRunning()) << net.error();
    ASSERT_EQ(net.run({"ip", "addr", "add", "fd88::7/128", "dev", "lo"}).exitCode, 0);
    struct RemovedAtEnd {
        TestNetwork& net;
        ~RemovedAtEnd() { net.run({"ip", "addr", "del", "fd88::7/128", "dev", "lo"}); }
    } removedAtEnd{net};
    const auto shown = net.run({"ip", "-o", "addr", "show", "dev", "lo"});
    std::vector<std::string> inOrder;  // "inet 127.0.0.1/8 ..." lines, as the kernel lists them
    std::istringstream lines(shown.output);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        std::string word, address;
        while (words >> word) {
            if (word == "inet" || word == "inet6") {
                words >> address;
                inOrder.push_back(address.substr(0, address.find('/')));
            }
        }
    }
    // The IPv4 address comes first (getifaddrs lists IPv4 before IPv6); the IPv6 ones as the kernel does.
    ASSERT_EQ(inOrder.size(), 3u);
    platform::LocalHostAddresses::AddressList list;
    for (const auto& entry : platform::LocalHostAddresses::list()) {
        if (entry.first.starts_with("lo.")) {
            list.push_back(entry);
        }
    }
    const platform::LocalHostAddresses::AddressList expected = {
        {"lo.0", inOrder[0]}, {"lo.1", inOrder[1]}, {"lo.2", inOrder[2]}};
    EXPECT_EQ(list, expected);
    EXPECT_EQ(list.at(0).second, "127.0.0.1");
}

TEST(LocalHostAddresses, WritesIPv4AndIPv6AddressesAsText) {
    sockaddr_in in{};
    in.sin_family = AF_INET;
    in.sin_port = htons(631);
    inet_pton(AF_INET, "192.168.1.20", &in.sin_addr);
    sockaddr_in6 in6{};
    in6.sin6_family = AF_INET6;
    in6.sin6_scope_id = 2;
    inet_pton(AF_INET6, "fe80::1:2", &in6.sin6_addr);
    sockaddr_un un{};
    un.sun_family = AF_UNIX;
    EXPECT_EQ(platform::LocalHostAddresses::stringFromSockAddr(reinterpret_cast<sockaddr*>(&in)),
              "192.168.1.20");
    EXPECT_EQ(platform::LocalHostAddresses::stringFromSockAddr(reinterpret_cast<sockaddr*>(&in6)),
              "fe80::1:2");
    EXPECT_EQ(platform::LocalHostAddresses::stringFromSockAddr(reinterpret_cast<sockaddr*>(&un)),
              std::nullopt);
    EXPECT_EQ(platform::LocalHostAddresses::stringFromSockAddr(nullptr), std::nullopt);
}

}  // namespace
}  // namespace tavrin::test
