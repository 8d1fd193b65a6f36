/*
 * Checks that a published DNS-SD service shows up in a browse of the test network with its name,
 * port, domain, subtype and TXT entries, and that it disappears when stopped. Names or types that
 * are not valid UTF-8 make only their own service fail. A second service with a taken name is
 * renamed. Services wait while the daemon is stopped and register again when it returns. A browser
 * and resolver find a live service, and the resolver gives up at its time out. Each test publishes
 * first and then spins the run loop with runLoopUntil until it reaches the state it checks.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "platform/dnssd/DnssdBrowser.h"
#include "platform/dnssd/DnssdService.h"
#include "platform/dnssd/TxtRecord.h"
#include "tests/support/BrowseOutput.h"

namespace tavrin::test {
namespace {

using platform::DnssdService;
using platform::TxtRecord;

class DnssdServiceTest : public WithTestNetwork<> {
protected:
    static bool registered(const DnssdService& s) { return s.state() == DnssdService::State::registered; }
};

TEST_F(DnssdServiceTest, PublishesNameTypeSubtypePortAndTxtUntilStopped) {
    // The comma splits the type from a subtype, so the loop below finds the service both under
    // "_ipp._tcp" and under "_universal._sub._ipp._tcp".
    DnssdService service("Front Desk \u2026", "_ipp._tcp,_universal", "local.", 8631,
                         TxtRecord::encode({{"rp", "printers/Front%20Desk"}, {"note", "caf\u00e9"}}));
    service.publish();
    ASSERT_TRUE(runLoopUntil([&] { return registered(service); }));

    for (const std::string type : {"_ipp._tcp", "_universal._sub._ipp._tcp"}) {
        const auto seen = browseUntil(net, type, [](const auto& s) { return !s.empty(); });
        const auto* found = findService(seen, "Front Desk \u2026");
        ASSERT_NE(found, nullptr) << type;
        EXPECT_EQ(found->port, 8631);
        // The domain was given as "local." and a browse reports it without the trailing dot.
        EXPECT_EQ(found->domain, "local");
        EXPECT_EQ(found->txt, (std::map<std::string, std::string>{{"rp", "printers/Front%20Desk"},
                                                                  {"note", "caf\u00e9"}}));
    }

    service.stop();
    // browseUntil waits for an empty result here, so the check shows the removal reached browsers
    // and not merely the local state.
    const auto after = browseUntil(net, "_ipp._tcp", [](const auto& s) { return s.empty(); });
    EXPECT_TRUE(after.empty());
}

// Text that is not UTF-8 never reaches Avahi (whose D-Bus library would abort the process): such a
// service fails with a log line, and the valid ones beside it are registered.
TEST_F(DnssdServiceTest, TextThatIsNotUtf8FailsAloneWithoutEndingTheProcess) {
    std::vector<std::string> lines;
    platform::DnssdClient::shared().setLogger([&](const std::string& line) { lines.push_back(line); });
    std::vector<std::unique_ptr<DnssdService>> invalid;
    // Each of these names is a byte sequence that is not valid UTF-8.
    for (const std::string name : {"Caf\xe9", "\xff\xfe", "\xc0\xaf", "\xed\xa0\x80"}) {
        invalid.push_back(
            std::make_unique<DnssdService>(name, "_ipp._tcp", "local.", 3000, TxtRecord::encode({})));
    }
    // Here the name is valid and only the subtype is not, so types are checked as well as names.
    invalid.push_back(std::make_unique<DnssdService>("Typed", "_ipp._tcp,_univ\xe9rsal", "local.", 3000,
                                                     TxtRecord::encode({})));
    DnssdService valid("Caf\u00e9", "_ipp._tcp", "local.", 3001, TxtRecord::encode({{"note", "caf\xe9"}}));
    for (auto& service : invalid) {
        service->publish();
    }
    valid.publish();
    ASSERT_TRUE(runLoopUntil([&] { return registered(valid); }));
    platform::DnssdClient::shared().setLogger(nullptr);
    for (const auto& service : invalid) {
        EXPECT_EQ(service->state(), DnssdService::State::failed) << service->name();
    }
    // Exactly five matching lines are expected, one for each service in invalid. The TXT entry
    // dropped from valid adds no such line.
    EXPECT_EQ(std::count_if(
                  lines.begin(), lines.end(),
                  [](const std::string& line) { return line.find("not valid UTF-8") != std::string::npos; }),
              5);
    const auto seen = browseUntil(net, "_ipp._tcp", [](const auto& s) { return !s.empty(); });
    // Only valid is seen, so none of the failed services reached the daemon.
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_TRUE(findService(seen, "Caf\u00e9")->txt.empty());  // the one entry was not UTF-8
}

TEST_F(DnssdServiceTest, RenamesItselfOnANameConflict) {
    DnssdService first("Twin", "_ipp._tcp", "local.", 1001, TxtRecord::encode({}));
    DnssdService second("Twin", "_ipp._tcp", "local.", 1002, TxtRecord::encode({}));
    first.publish();
    second.publish();
    ASSERT_TRUE(runLoopUntil([&] { return registered(first) && registered(second); }));
    EXPECT_EQ(first.registeredName(), "Twin");
    // The second publisher of "Twin" is registered as "Twin #2". registeredName reports this
    // renamed name, and the browse at 206 sees both services under their own ports.
    EXPECT_EQ(second.registeredName(), "Twin #2");

    const auto seen = browseUntil(net, "_ipp._tcp", [](const auto& s) { return s.size() == 2; });
    ASSERT_NE(findService(seen, "Twin"), nullptr);
    ASSERT_NE(findService(seen, "Twin #2"), nullptr);
    EXPECT_EQ(findService(seen, "Twin")->port, 1001);
    EXPECT_EQ(findService(seen, "Twin #2")->port, 1002);
}

TEST_F(DnssdServiceTest, RegistersAgainWhenTheDaemonComesBack) {
    DnssdService service("Phoenix", "_ipp._tcp", "local.", 2000, TxtRecord::encode({{"a", "b"}}));
    service.publish();
    ASSERT_TRUE(runLoopUntil([&] { return registered(service); }));

    std::vector<std::string> lines;
    platform::DnssdClient::shared().setLogger([&](const std::string& line) { lines.push_back(line); });
    ASSERT_TRUE(net.stopAvahi());
    ASSERT_TRUE(runLoopUntil([&] { return service.state() == DnssdService::State::waiting; }));
    // The condition never holds, so this only spins the loop for 500 while the daemon stays away.
    // That gives any repeated log line a chance to show before lines is counted.
    runLoopUntil([] { return false; }, 500);
    ASSERT_EQ(lines.size(), 1u);  // one clear line, however long the daemon stays away
    EXPECT_NE(lines[0].find("Avahi daemon is not available"), std::string::npos) << lines[0];

    // Published while the daemon is away: waits instead of failing.
    DnssdService late("Latecomer", "_ipp._tcp", "local.", 2001, TxtRecord::encode({}));
    late.publish();
    // The waiting state is already set when publish returns, without a turn of the run loop.
    EXPECT_EQ(late.state(), DnssdService::State::waiting);

    // This second line comes from the late service and not from the first one again.
    EXPECT_EQ(lines.size(), 2u);  // and one for the service that waits
    ASSERT_TRUE(net.startAvahi());
    // This limit is much longer than the one at 222, which gives the restarted daemon time to take
    // both registrations.
    ASSERT_TRUE(runLoopUntil([&] { return registered(service) && registered(late); }, 20000));
    platform::DnssdClient::shared().setLogger(nullptr);
    const auto seen = browseUntil(net, "_ipp._tcp", [](const auto& s) { return s.size() == 2; });
    EXPECT_NE(findService(seen, "Phoenix"), nullptr);
    EXPECT_NE(findService(seen, "Latecomer"), nullptr);
}

TEST_F(DnssdServiceTest, BrowsesAndResolvesWithTxtRecordAndAddress) {
    DnssdService service("Seen Printer", "_ipp._tcp", "local.", 3003,
                         TxtRecord::encode({{"note", "tavrin 5.5.0"}, {"URF", "W8"}}));
    service.publish();

    platform::DnssdBrowser browser("_ipp._tcp");
    std::vector<platform::DnssdServiceRef> found;
    browser.onFound = [&](const auto& ref) { found.push_back(ref); };
    browser.start();
    ASSERT_TRUE(runLoopUntil([&] {
        return std::any_of(found.begin(), found.end(),
                           [](const auto& r) { return r.name == "Seen Printer"; });
    }));
    // The ref that the browser delivers is what the resolver starts from.
    const auto ref =
        *std::find_if(found.begin(), found.end(), [](const auto& r) { return r.name == "Seen Printer"; });

    platform::DnssdResolver resolver(ref);
    std::optional<platform::DnssdResolvedService> result;
    bool done = false;
    resolver.start(std::chrono::seconds(5), [&](auto r) {
        result = std::move(r);
        done = true;
    });
    ASSERT_TRUE(runLoopUntil([&] { return done; }));
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->port, 3003);
    EXPECT_EQ(result->txtRecord, (TxtRecord::Entries{{"note", "tavrin 5.5.0"}, {"URF", "W8"}}));
    // On the test network, the resolved addresses are only the loopback address.
    EXPECT_EQ(result->addresses, std::vector<std::string>{"127.0.0.1"});

    bool lost = false;
    // onLost is assigned after start and still receives losses. Once lost is set, a later loss of
    // another service does not clear it.
    browser.onLost = [&](const auto& r) { lost = lost || r.name == "Seen Printer"; };
    service.stop();
    EXPECT_TRUE(runLoopUntil([&] { return lost; }));
}

TEST_F(DnssdServiceTest, ResolvingAMissingServiceEndsWithNothingAtTheTimeOut) {
    // A ref is built by hand for a name that no one publishes.
    platform::DnssdResolver resolver({"Nobody", "_ipp._tcp", "local", -1, -1});
    bool done = false;
    std::optional<platform::DnssdResolvedService> result;
    resolver.start(std::chrono::milliseconds(500), [&](auto r) {
        result = std::move(r);
        done = true;
    });
    // The completion does not run inside start. It comes only from the run loop.
    EXPECT_FALSE(done);
    ASSERT_TRUE(runLoopUntil([&] { return done; }));
    // At the time out, the callback gets an empty optional instead of a result.
    EXPECT_FALSE(result.has_value());
}

}  // namespace
}  // namespace tavrin::test
