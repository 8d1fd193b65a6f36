/*
 * Tests IppDestination's TXT record, note, advertised name and route path, its start without
 * sharing and two operations left without a reply, and, in AdvertisedDestination, its
 * advertisement through avahi-daemon on a test network as browsers and ippfind see it.
 * TestDestination fixes the duplex and color capabilities and rebuilds the TXT data from them, so
 * tests need no real printer queue. Every destination gets the fixture's own preferences, created
 * under a private TempRoot, and tests change those to hide the computer name. The advertising
 * tests start a destination on a port, wait in the run loop until its service is registered, then
 * browse for it.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "common/PrinterConfig.h"
#include "common/TavrinPreferences.h"
#include "platform/dnssd/DnssdService.h"
#include "platform/dnssd/TxtRecord.h"
#include "platform/host/HostNames.h"
#include "platform/text/Utf8.h"
#include "tavrinDaemon/IppDestination.h"
#include "tavrinDaemon/IppOperations.h"
#include "tavrinDaemon/IppPrinterName.h"
#include "tavrinDaemon/IppRequest.h"
#include "tests/support/BrowseOutput.h"
#include "tests/support/TempRoot.h"

namespace tavrin::test {
namespace {

using Txt = IppDestination::TxtRecordDictionary;

// The note text given to most destinations; note() adds " @ " and the computer name when the name
// is not hidden.
const std::string kNoteText = "tavrin 5.5.0";

// A local printer record whose queue name is derived from the name's length, "Queue_6" for
// "Office"; it is shared unless told otherwise.
std::shared_ptr<PrinterConfig> localRecord(const std::string& name, bool shared = true) {
    auto record = PrinterConfig::createLocalPrinterWithName(name, "Queue_" + std::to_string(name.size()));
    record->setSharing(shared);
    return record;
}

// A shared save-to-file record with no file path, the virtual kind of destination.
std::shared_ptr<PrinterConfig> virtualRecord(const std::string& name) {
    auto record = PrinterConfig::createSaveToFileWithName(name, std::nullopt);
    record->setSharing(true);
    return record;
}

// A destination whose queue capabilities a test chooses, as the local kind would find them.
class TestDestination : public IppDestination {
public:
    TestDestination(const std::string& name, std::shared_ptr<PrinterConfig> record, bool duplex, bool color,
                    const std::string& queueName, std::shared_ptr<const TavrinPreferences> preferences)
        : IppDestination(name, std::move(record), kNoteText, std::move(preferences)) {
        // Capabilities are set before updateTXTData, which builds the TXT data from them and the
        // given queue name.
        setSupportsDuplex(duplex);
        setSupportsColor(color);
        updateTXTData(startTXTRecord(), queueName);
    }
};

class DestinationTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Called in every fixture's SetUp, so whichever test runs first brings the network up when
        // it is needed.
        useTestNetworkWhenAdvertising();
        preferences = TavrinPreferences::createWithPath(root.path(TavrinPreferences::kSystemPath));
    }

    // libdbus fixes the system bus address at its first use in the process (asking Avahi for the host
    // name is one, as every note does): a process that is to advertise brings the test network up
    // before its first test, whichever runs first.
    static void useTestNetworkWhenAdvertising() {
        const auto& unit = *::testing::UnitTest::GetInstance();
        // Brings the network up only when the AdvertisedDestination suite has tests selected to
        // run and TestNetwork::canRun allows it; otherwise nothing is started.
        for (int i = 0; i < unit.total_test_suite_count(); ++i) {
            const auto& suite = *unit.GetTestSuite(i);
            if (std::string(suite.name()) == "AdvertisedDestination" && suite.test_to_run_count() > 0 &&
                TestNetwork::canRun()) {
                TestNetwork::shared();
            }
        }
    }

    // The expected note: the plain text when the computer name is hidden, otherwise the text, " @
    // " and the computer name.
    static std::string note(bool hidden) {
        return hidden ? kNoteText : kNoteText + " @ " + platform::HostNames::computerName();
    }

    // One private root for the whole process, shared by every test of this fixture and its
    // subclasses.
    static inline TempRoot root;  // the product settings are read below a private home
    std::shared_ptr<TavrinPreferences> preferences;
};

// Inputs of one TXT case and whether the record should then hold Duplex=T and Color=T.
struct TxtCase {
    std::string name;
    std::string queue;  // "virtual" for the virtual kind
    bool duplex;
    bool color;
    bool expectDuplex;
    bool expectColor;
};

class DestinationTxt : public DestinationTest, public ::testing::WithParamInterface<TxtCase> {};

TEST_P(DestinationTxt, HoldsExactlyTheAdvertisedKeys) {
    const auto& c = GetParam();
    TestDestination destination(c.name, localRecord(c.name), c.duplex, c.color, c.queue, preferences);
    // Every record holds these five keys; Duplex and Color are added only when expected, so a
    // false capability means the key is absent.
    Txt expected{{"rp", destination.ippUrlPath()},
                 {"qtotal", "1"},
                 {"pdl", "application/pdf,application/postscript,image/urf"},
                 {"URF", "W8,CP1,RS300-600,DM3,SRGB24"},
                 {"note", note(false)}};
    if (c.expectDuplex) {
        expected["Duplex"] = "T";
    }
    if (c.expectColor) {
        expected["Color"] = "T";
    }
    EXPECT_EQ(destination.txtRecordDictionary(), expected);
}

// Names run Case0 to Case7 by index. Color follows the color flag, or a destination name holding
// color: "Colorful" counts, a queue named "Colorqueue" does not; with queue virtual or remote
// neither key appears, even with both capabilities on.
INSTANTIATE_TEST_SUITE_P(Cases, DestinationTxt,
                         ::testing::Values(TxtCase{"Office", "office", true, true, true, true},
                                           TxtCase{"Office", "office", false, false, false, false},
                                           TxtCase{"Office", "office", true, false, true, false},
                                           // The name test, in any mix of case, for local destinations only.
                                           TxtCase{"COLOR Laser", "laser", false, false, false, true},
                                           TxtCase{"Colorful", "laser", false, false, false, true},
                                           TxtCase{"Laser", "Colorqueue", false, false, false, false},
                                           TxtCase{"Color Saver", "virtual", true, true, false, false},
                                           TxtCase{"Color Remote", "remote", true, true, false, false}),
                         [](const auto& tested) { return "Case" + std::to_string(tested.index); });

TEST_F(DestinationTest, NoteNamesTheComputerUnlessHiddenAndRefreshKeepsTheRest) {
    TestDestination destination("Laser", localRecord("Laser"), true, false, "laser", preferences);
    EXPECT_EQ(destination.txtRecordDictionary().at("note"), note(false));

    // Hiding the name changes nothing until refreshTXTDataWithNoteText runs; after it only the
    // note differs from the earlier record.
    preferences->setHideComputerName(true);
    Txt expected = destination.txtRecordDictionary();
    destination.refreshTXTDataWithNoteText();
    expected["note"] = kNoteText;
    EXPECT_EQ(destination.txtRecordDictionary(), expected);

    // Without a note text the daemon's version text stands in.
    IppDestination plain("Plain", localRecord("Plain"), std::nullopt, preferences);
    // With no note text the note must start with "tavrin "; rfind at position 0 returns 0 only for
    // a prefix.
    EXPECT_EQ(plain.composeNote().rfind("tavrin ", 0), 0u);
}

// The destination reads the settings it was given, not the process's.
TEST_F(DestinationTest, AdvertisedNameReadsItsOwnSettingsAtEachCall) {
    // Hiding on the process-wide settings must not reach these destinations: names still end in "
    // via Annex" and " via Office". The local name also gets an ellipsis after its printer part,
    // the save-to-file one does not.
    const auto processWide = TavrinPreferences::sharedInstance();
    processWide->setHideComputerName(true);
    IppDestination local("Hall@Annex", localRecord("Hall@Annex"), kNoteText, preferences);
    IppDestination saver("Laser@Office", virtualRecord("Laser@Office"), kNoteText, preferences);
    EXPECT_EQ(local.advertisedName(), "Hall\u2026 via Annex");
    EXPECT_EQ(saver.advertisedName(), "Laser via Office");
    // Switched back off so later tests in the process do not see the shared instance hidden.
    processWide->setHideComputerName(false);

    // Hiding on the destinations' own settings takes effect at the next call, with no refresh: the
    // " via" part is dropped.
    preferences->setHideComputerName(true);
    EXPECT_EQ(local.advertisedName(), "Hall\u2026");
    EXPECT_EQ(saver.advertisedName(), "Laser");
}

TEST_F(DestinationTest, RoutePathEscapesEverythingButUnreservedCharacters) {
    // Letters, digits, -, _, . and ~ stay, and so does /; space, tab, %, ?, #, &, + and each UTF-8
    // byte become %XX, as in Caf%C3%A9.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"Front Desk", "/printers/Front%20Desk"},
        {"a-b_c.d~e/f", "/printers/a-b_c.d~e/f"},
        {"Caf\u00e9 \u00dc", "/printers/Caf%C3%A9%20%C3%9C"},
        {"tab\there", "/printers/tab%09here"},
        {"50%?#&+", "/printers/50%25%3F%23%26%2B"},
    };
    for (const auto& [name, path] : cases) {
        IppDestination destination(name, localRecord(name), kNoteText, preferences);
        EXPECT_EQ(destination.ippUrlPath(), path) << name;
    }
}

// Turns each %XX into its byte; a % in either of the last two positions is copied as it is.
std::string percentDecode(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size()) {
            out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

TEST_F(DestinationTest, AnOverlongNameGetsAShortRoutePathThatStillFitsTheTxtRecord) {
    std::string cjk;
    // 40 characters make 120 bytes, 360 once escaped.
    for (int i = 0; i < 40; ++i) {
        cjk += "\u6587";  // 3 bytes, 9 when escaped
    }
    const std::vector<std::string> names = {std::string(300, 'a'), std::string(300, 'a') + "b",
                                            "Office " + cjk};
    std::vector<std::string> paths;
    for (const auto& name : names) {
        TestDestination destination(name, localRecord(name), false, false, "q", preferences);
        const std::string path = destination.ippUrlPath();
        // The 3 counts "rp=", so the whole entry, key included, fits the TXT limit.
        EXPECT_LE(path.size() + 3, platform::TxtRecord::maxEntryBytes) << name;
        EXPECT_EQ(path.rfind("/printers/", 0), 0u);
        // It decodes to whole characters of the name, then the tag.
        const std::string decoded = percentDecode(path);
        EXPECT_EQ(platform::Utf8::truncate(decoded, decoded.size()), decoded);
        // 10 is the length of "/printers/" and 9 that of the tag at the end; what lies between
        // must be a prefix of the name.
        EXPECT_EQ(name.rfind(decoded.substr(10, decoded.size() - 10 - 9), 0), 0u) << decoded;
        EXPECT_EQ(path, destination.ippUrlPath());  // the same at every call
        // The whole record is advertised, rp included.
        const auto wire = platform::TxtRecord::encode(destination.txtRecordDictionary());
        EXPECT_EQ(platform::TxtRecord::decode(wire), destination.txtRecordDictionary());
        paths.push_back(path);
    }
    // The two names differ only by the trailing b past the cut, yet must get different paths, so
    // the tag depends on more than the kept prefix.
    EXPECT_NE(paths[0], paths[1]);
}

TEST_F(DestinationTest, AnOverlongNoteIsCutToFitItsEntry) {
    // A 300-character note is expected cut to 250 characters once the name is hidden and the note
    // refreshed.
    IppDestination destination("Laser", localRecord("Laser"), std::string(300, 'n'), preferences);
    preferences->setHideComputerName(true);
    destination.refreshTXTDataWithNoteText();
    EXPECT_EQ(destination.txtRecordDictionary().at("note"), std::string(250, 'n'));
}

TEST_F(DestinationTest, StartWithoutSharingSetsThePortAndAdvertisesNothing) {
    auto destination = IppDestination::createWithQueueName("Quiet", localRecord("Quiet", false), kNoteText,
                                                           preferences, "q");
    destination->stop();  // never advertised: nothing happens
    destination->startOnPort(4321);
    // An unshared destination gets no net service, yet its port and device URL are still set from
    // startOnPort.
    EXPECT_EQ(destination->port(), 4321);
    EXPECT_EQ(destination->netService(), nullptr);
    EXPECT_EQ(destination->deviceURL(), "http://" + platform::HostNames::localHostName() + ":4321/printers");
}

// The replies themselves are checked with the other operations without a response (IppOperationsTest).
TEST_F(DestinationTest, PrinterAttributesAndJobListsHaveNoResponse) {
    auto destination =
        IppDestination::createWithQueueName("Laser", localRecord("Laser"), kNoteText, preferences, "q");
    // A minimal request body; both calls below take the same request.
    const std::vector<std::uint8_t> body = {0x02, 0x00, 0x00, 0x0A, 0, 0, 0, 1, 0x03};
    IppRequest request(body);

    ::testing::internal::CaptureStderr();
    EXPECT_EQ(IppOperations::getPrinterAttributes(request, destination), nullptr);
    // getPrinterAttributes returns nothing and writes nothing to stderr, while getJobs also
    // returns nothing but logs that it still needs an implementation.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");

    ::testing::internal::CaptureStderr();
    EXPECT_EQ(IppOperations::getJobs(request, destination), nullptr);
    EXPECT_NE(::testing::internal::GetCapturedStderr().find(
                  "-[IppDestination computeIppGetJobsResponse:] needs to be implemented"),
              std::string::npos);
}

// Advertisement through a real avahi-daemon in the test network.
class AdvertisedDestination : public WithTestNetwork<DestinationTest> {
protected:
    // True only once a service exists and the DNS-SD layer reports it registered; after stop
    // netService is null.
    static bool registered(const IppDestination& d) {
        const auto service = d.netService();
        return service && service->state() == platform::DnssdService::State::registered;
    }
};

TEST_F(AdvertisedDestination, IsSeenWithItsNamePortSubtypeAndTxtRecordUntilStopped) {
    const std::string name = "Color Laser @ Office";
    TestDestination destination(name, localRecord(name), true, false, "laser", preferences);
    destination.startOnPort(9631);
    ASSERT_TRUE(runLoopUntil([&] { return registered(destination); }));
    // Advertised as "Color Laser… via Office": the printer part gets an ellipsis and " @ " becomes
    // " via ". Color is T from the name although the color capability is off, and rp escapes space
    // and @ as %20 and %40.
    const std::string advertised = "Color Laser\u2026 via Office";
    const std::map<std::string, std::string> txt{{"rp", "/printers/Color%20Laser%20%40%20Office"},
                                                 {"qtotal", "1"},
                                                 {"pdl", "application/pdf,application/postscript,image/urf"},
                                                 {"URF", "W8,CP1,RS300-600,DM3,SRGB24"},
                                                 {"note", note(false)},
                                                 {"Duplex", "T"},
                                                 {"Color", "T"}};

    // The service must be found under the plain type and under the universal subtype, each time
    // with the same port, domain and TXT record.
    for (const std::string type : {"_ipp._tcp", "_universal._sub._ipp._tcp"}) {
        const auto seen =
            browseUntil(net, type, [&](const auto& s) { return findService(s, advertised) != nullptr; });
        const auto* found = findService(seen, advertised);
        ASSERT_NE(found, nullptr) << type;
        EXPECT_EQ(found->port, 9631);
        EXPECT_EQ(found->domain, "local");
        EXPECT_EQ(found->txt, txt);
    }

    // An IPP client's view: ippfind browses the subtype and reads the TXT record.
    const auto found =
        net.run({"ippfind", "-T", "5", "_ipp._tcp,_universal", "--literal-name", advertised, "--exec", "echo",
                 "{service_name}|{service_port}|{txt_rp}|{txt_note}|{txt_Color}", ";"},
                30);
    EXPECT_NE(
        found.output.find(advertised + "|9631|/printers/Color%20Laser%20%40%20Office|" + note(false) + "|T"),
        std::string::npos)
        << found.output << found.errors;

    // After stop the service is dropped at once, and browsing then waits until it has also left
    // the network.
    destination.stop();
    EXPECT_EQ(destination.netService(), nullptr);
    const auto after =
        browseUntil(net, "_ipp._tcp", [&](const auto& s) { return findService(s, advertised) == nullptr; });
    EXPECT_EQ(findService(after, advertised), nullptr);
}

// Two virtual destinations of one name: the second is advertised as "Twin Saver #2" on its own
// port, yet both keep the same rp path.
TEST_F(AdvertisedDestination, TwoDestinationsOfOneNameBothStayReachable) {
    auto first = IppDestination::createWithQueueName("Twin Saver", virtualRecord("Twin Saver"), kNoteText,
                                                     preferences, "virtual");
    auto second = IppDestination::createWithQueueName("Twin Saver", virtualRecord("Twin Saver"), kNoteText,
                                                      preferences, "virtual");
    first->startOnPort(7001);
    second->startOnPort(7002);
    ASSERT_TRUE(runLoopUntil([&] { return registered(*first) && registered(*second); }));

    const auto seen = browseUntil(net, "_ipp._tcp", [&](const auto& s) {
        return findService(s, "Twin Saver") && findService(s, "Twin Saver #2");
    });
    ASSERT_NE(findService(seen, "Twin Saver"), nullptr);
    ASSERT_NE(findService(seen, "Twin Saver #2"), nullptr);
    EXPECT_NE(findService(seen, "Twin Saver")->port, findService(seen, "Twin Saver #2")->port);
    EXPECT_EQ(findService(seen, "Twin Saver")->txt.at("rp"), "/printers/Twin%20Saver");
    EXPECT_EQ(findService(seen, "Twin Saver #2")->txt.at("rp"), "/printers/Twin%20Saver");
}

// Hiding the name reaches an advertisement only once the note is refreshed and startOnPort runs
// again; the old "via Annex" service must then disappear.
TEST_F(AdvertisedDestination, HidingTheComputerNameTakesEffectAtTheNextAdvertisement) {
    const std::string name = "Hall @ Annex";
    auto destination =
        IppDestination::createWithQueueName(name, localRecord(name), kNoteText, preferences, "hall");
    destination->startOnPort(7100);
    ASSERT_TRUE(runLoopUntil([&] { return registered(*destination); }));
    auto seen =
        browseUntil(net, "_ipp._tcp", [&](const auto& s) { return findService(s, "Hall\u2026 via Annex"); });
    ASSERT_NE(findService(seen, "Hall\u2026 via Annex"), nullptr);
    EXPECT_EQ(findService(seen, "Hall\u2026 via Annex")->txt.at("note"), note(false));

    preferences->setHideComputerName(true);
    // As the IPP server does at each start: refresh the note, then advertise again.
    destination->refreshTXTDataWithNoteText();
    destination->startOnPort(7100);
    ASSERT_TRUE(runLoopUntil([&] { return registered(*destination); }));
    seen = browseUntil(net, "_ipp._tcp", [&](const auto& s) {
        return findService(s, "Hall\u2026") && !findService(s, "Hall\u2026 via Annex");
    });
    ASSERT_NE(findService(seen, "Hall\u2026"), nullptr);
    EXPECT_EQ(findService(seen, "Hall\u2026 via Annex"), nullptr);
    EXPECT_EQ(findService(seen, "Hall\u2026")->txt.at("note"), kNoteText);
    destination->stop();
}

}  // namespace
}  // namespace tavrin::test
