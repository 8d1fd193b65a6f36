#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <malloc.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <thread>

#include "common/Log.h"
#include "common/PrinterConfig.h"
#include "common/TavrinPreferences.h"
#include "platform/loop/MainLoop.h"
#include "tavrinDaemon/IppConnection.h"
#include "tavrinDaemon/IppDestination.h"
#include "tavrinDaemon/IppJob.h"
#include "tavrinDaemon/IppRoutePath.h"
#include "tavrinDaemon/IppServer.h"
#include "tests/platform/http/HttpTestClient.h"
#include "tests/support/LinkedHosts.h"
#include "tests/support/ScopedVariable.h"
#include "tests/support/TempRoot.h"
#include "tests/support/Wait.h"

using tavrin::IppConnection;
using tavrin::IppDestination;
using tavrin::IppJob;
using tavrin::IppRoutePath;
using tavrin::IppServer;
using tavrin::PrinterConfig;
using tavrin::TavrinPreferences;
using tavrin::test::HttpTestClient;
using namespace std::chrono_literals;

namespace {

// A destination that records what the server asks of it instead of advertising, and keeps the
// document of every job it is given.
class RecordingDestination : public IppDestination {
public:
    RecordingDestination(const std::string& name, std::shared_ptr<const TavrinPreferences> preferences)
        : IppDestination(name, PrinterConfig::createSaveToFileWithName(name, std::nullopt), "note",
                         std::move(preferences)) {}

    void startOnPort(std::uint16_t port) override {
        std::lock_guard lock(mutex_);
        calls_.push_back("start " + std::to_string(port));
    }
    void stop() override {
        std::lock_guard lock(mutex_);
        calls_.push_back("stop");
    }
    bool submitJob(std::shared_ptr<IppJob> job, const std::string&) override {
        std::lock_guard lock(mutex_);
        documents_.emplace_back(job->jobData());
        return true;
    }
    std::vector<std::string> takeCalls() {
        std::lock_guard lock(mutex_);
        return std::exchange(calls_, {});
    }
    std::vector<std::string> documents() {
        std::lock_guard lock(mutex_);
        return documents_;
    }

private:
    std::mutex mutex_;
    std::vector<std::string> calls_;
    std::vector<std::string> documents_;
};

// A destination whose deliveries wait until it is opened, keeping nothing of their documents; it
// delivers to a CUPS queue when asked to.
class GatedDestination : public IppDestination {
public:
    GatedDestination(const std::string& name, std::shared_ptr<const TavrinPreferences> preferences,
                     bool cupsQueue)
        : IppDestination(name, PrinterConfig::createSaveToFileWithName(name, std::nullopt), "note",
                         std::move(preferences)),
          cupsQueue_(cupsQueue) {}

    bool submitJob(std::shared_ptr<IppJob>, const std::string&) override {
        ++entered_;
        std::unique_lock lock(mutex_);
        opened_.wait(lock, [this] { return open_; });
        return true;
    }
    bool deliversToCupsQueue() const override { return cupsQueue_; }
    int entered() const { return entered_; }
    void open() {
        std::lock_guard lock(mutex_);
        open_ = true;
        opened_.notify_all();
    }

private:
    const bool cupsQueue_;
    std::atomic<int> entered_{0};
    std::mutex mutex_;
    std::condition_variable opened_;
    bool open_ = false;
};

// An IPP Print-Job request (version 2.0, request id 7) carrying `document`.
std::string printJob(const std::string& document) {
    return std::string("\x02\x00\x00\x02\x00\x00\x00\x07\x01\x03", 10) + document;
}

// The status code of an IPP reply body, or -1.
int ippStatus(const std::optional<HttpTestClient::Reply>& reply) {
    if (!reply || reply->status != 200 || reply->body.size() < 8) {
        return -1;
    }
    return static_cast<unsigned char>(reply->body[2]) << 8 | static_cast<unsigned char>(reply->body[3]);
}

// An IPP Validate-Job request: version 1.1, operation 0x0004, request id 1, the three usual
// operation attributes.
std::string validateJob(const std::string& printerUri, bool withJobId = false) {
    std::string body("\x01\x01\x00\x04\x00\x00\x00\x01\x01", 9);
    if (withJobId) {
        body[3] = '\x09';  // Get-Job-Attributes
    }
    const auto attribute = [&](char tag, const std::string& name, const std::string& value) {
        body += tag;
        body += static_cast<char>(name.size() >> 8);
        body += static_cast<char>(name.size() & 0xff);
        body += name;
        body += static_cast<char>(value.size() >> 8);
        body += static_cast<char>(value.size() & 0xff);
        body += value;
    };
    attribute('\x47', "attributes-charset", "utf-8");
    attribute('\x48', "attributes-natural-language", "en");
    attribute('\x45', "printer-uri", printerUri);
    if (withJobId) {
        attribute('\x21', "job-id", std::string("\x00\x00\x00\x2a", 4));
    }
    body += '\x03';
    return body;
}

// A Get-Job-Attributes request for job 42.
std::string getJobAttributes(const std::string& printerUri) {
    return validateJob(printerUri, /*withJobId=*/true);
}

class IppServerTest : public ::testing::Test {
protected:
    IppServerTest() : preferences(TavrinPreferences::createWithPath(root.path("/prefs.plist"))) {}

    std::shared_ptr<RecordingDestination> addDestination(const std::string& name) {
        auto destination = std::make_shared<RecordingDestination>(name, preferences);
        server.addDestination(destination);
        return destination;
    }

    HttpTestClient::Reply post(const std::string& target, const std::string& body) {
        HttpTestClient client(server.port());
        client.send(HttpTestClient::request("POST", target,
                                            "Content-Length: " + std::to_string(body.size()) + "\r\n") +
                    body);
        return client.read().value_or(HttpTestClient::Reply{});
    }

    tavrin::test::TempRoot root;
    std::shared_ptr<TavrinPreferences> preferences;
    IppServer server{preferences};
};

}  // namespace

TEST(IppServerRouteKey, DecodesPercentEscapesAsUtf8) {
    EXPECT_EQ(IppRoutePath::decode("/printers/A%20b%c3%9C"), "/printers/A b\xc3\x9c");
    EXPECT_EQ(IppRoutePath::decode("/plain"), "/plain");
    for (const std::string bad : {"/a%2", "/a%", "/a%zz", "/a%FF", "/a%C3", "/a%ED%A0%80", "/a%C0%AF"}) {
        EXPECT_EQ(IppRoutePath::decode(bad), std::nullopt) << bad;
    }
}

TEST_F(IppServerTest, RoutesPostsByTheDecodedPathExactly) {
    addDestination("Office Printer");
    addDestination("Bür\xc3\xb6");  // "Büro"-like name with a non-ASCII letter
    server.start();
    ASSERT_TRUE(server.isRunning());
    const std::string body = validateJob("ipp://localhost/printers/x");
    struct Case {
        std::string target;
        int status;
    };
    const std::vector<Case> cases = {
        {"/printers/Office%20Printer", 200},
        {"/printers/%4Fffice%20Printer", 200},    // more characters escaped
        {"/printers/B%c3%bcr%C3%B6", 200},        // lower-case hexadecimal digits
        {"/printers/Office%20Printer?x=1", 404},  // query
        {"/printers/Office%20Printer/", 404},     // trailing slash
        {"/printers/office%20printer", 404},      // case
        {"/PRINTERS/Office%20Printer", 404},
        {"/printers/Office%2", 404},  // does not decode
        {"/printers/Nobody", 404},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        const auto reply = post(c.target, body);
        EXPECT_EQ(reply.status, c.status);
        if (c.status == 200) {
            EXPECT_TRUE(reply.has("content-length"));
            EXPECT_EQ(reply.header("connection"), "keep-alive");
            EXPECT_TRUE(reply.has("date"));
            EXPECT_EQ(reply.header("accept-ranges"), "bytes");
            EXPECT_FALSE(reply.has("content-type"));
        } else {
            EXPECT_EQ(reply.header("content-length"), "0");
        }
    }
    HttpTestClient get(server.port());
    get.send(HttpTestClient::request("GET", "/printers/Office%20Printer"));
    const auto getReply = get.read();
    ASSERT_TRUE(getReply);
    EXPECT_EQ(getReply->status, 404);
    EXPECT_EQ(getReply->header("content-length"), "0");
}

// Get-Job-Attributes is answered a second later from a timer: while many such replies wait, another
// client's request is handled and answered at once.
TEST_F(IppServerTest, WaitingGetJobAttributesRepliesHoldNoOtherClient) {
    addDestination("Office");
    server.start();
    ASSERT_TRUE(server.isRunning());
    const std::string query = getJobAttributes("ipp://localhost/printers/Office");
    const auto sent = std::chrono::steady_clock::now();
    std::vector<std::unique_ptr<HttpTestClient>> waiting;
    for (int i = 0; i < 20; ++i) {
        waiting.push_back(std::make_unique<HttpTestClient>(server.port()));
        ASSERT_TRUE(waiting.back()->send(
            HttpTestClient::request("POST", "/printers/Office",
                                    "Content-Length: " + std::to_string(query.size()) + "\r\n") +
            query));
    }
    const auto other = post("/printers/Office", validateJob("ipp://localhost/printers/Office"));
    const auto otherAnswered = std::chrono::steady_clock::now();
    EXPECT_EQ(other.status, 200);
    auto lastAnswered = sent;
    for (auto& client : waiting) {
        const auto reply = client->read(std::chrono::seconds(60));
        ASSERT_TRUE(reply);
        lastAnswered = std::chrono::steady_clock::now();
        EXPECT_GE(lastAnswered - sent, std::chrono::seconds(1));  // the delay stays
        EXPECT_EQ(reply->status, 200);
        ASSERT_GE(reply->body.size(), 8u);
        EXPECT_EQ(reply->body.substr(2, 2), std::string("\x00\x00", 2));  // successful-ok
    }
    EXPECT_LT(otherAnswered, lastAnswered);
}

TEST_F(IppServerTest, AdvertisesRegisteredDestinationsAcrossStopAndStart) {
    auto first = addDestination("One");
    EXPECT_TRUE(first->takeCalls().empty());  // not listening: nothing advertised yet
    auto duplicate = std::make_shared<RecordingDestination>("One", preferences);
    server.addDestination(duplicate);

    server.start();
    const auto port = server.port();
    ASSERT_NE(port, 0);
    EXPECT_EQ(server.previousPort(), port);
    EXPECT_EQ(first->takeCalls(), std::vector<std::string>{"start " + std::to_string(port)});
    EXPECT_TRUE(duplicate->takeCalls().empty());

    auto second = addDestination("Two");  // while listening: advertised at once
    EXPECT_EQ(second->takeCalls(), std::vector<std::string>{"start " + std::to_string(port)});
    EXPECT_TRUE(server.hasDestination("Two"));

    server.restart();  // a wake: same port again, every destination withdrawn and advertised again
    EXPECT_EQ(server.port(), port);
    EXPECT_EQ(first->takeCalls(), (std::vector<std::string>{"stop", "start " + std::to_string(port)}));
    EXPECT_EQ(post("/printers/Two", validateJob("ipp://x/printers/Two")).status, 200);

    server.removeDestination("Two");
    server.removeDestination("Never added");
    EXPECT_EQ(second->takeCalls(),
              (std::vector<std::string>{"stop", "start " + std::to_string(port), "stop"}));
    EXPECT_FALSE(server.hasDestination("Two"));
    EXPECT_EQ(post("/printers/Two", validateJob("ipp://x/printers/Two")).status, 404);

    server.removeAllDestination();
    EXPECT_EQ(first->takeCalls(), std::vector<std::string>{"stop"});
    EXPECT_FALSE(server.hasDestination("One"));
    EXPECT_EQ(post("/printers/One", validateJob("ipp://x/printers/One")).status, 404);
    server.restart();
    EXPECT_TRUE(first->takeCalls().empty());
    server.stop();
    EXPECT_FALSE(server.isRunning());
}

// A replacement takes the place of the destination of its name in one step: the old one is withdrawn,
// the new one advertised while listening, and the route leads to the new one; without a destination of
// that name it is simply added.
TEST_F(IppServerTest, ReplacementTakesThePlaceOfTheDestinationOfItsName) {
    auto old = addDestination("One");
    server.start();
    const std::string start = "start " + std::to_string(server.port());
    EXPECT_EQ(old->takeCalls(), std::vector<std::string>{start});

    auto replacement = std::make_shared<RecordingDestination>("One", preferences);
    server.replaceDestination(replacement);
    EXPECT_EQ(old->takeCalls(), std::vector<std::string>{"stop"});
    EXPECT_EQ(replacement->takeCalls(), std::vector<std::string>{start});
    EXPECT_EQ(server.destinationForRouteKey("/printers/One"), replacement);
    EXPECT_EQ(server.destinationNamed("One"), replacement);

    auto added = std::make_shared<RecordingDestination>("Two", preferences);
    server.replaceDestination(added);
    EXPECT_EQ(added->takeCalls(), std::vector<std::string>{start});
    EXPECT_EQ(server.destinationNames(), (std::vector<std::string>{"One", "Two"}));
    server.stop();
}

TEST_F(IppServerTest, IpptoolPrintJobReachesTheDestinationWhole) {
    auto destination = addDestination("Test Printer");
    server.start();
    std::string document = "%PDF-1.4\n";
    for (int i = 0; i < 20000; ++i) {
        document += "line " + std::to_string(i) + " of a document that spans several chunks\n";
    }
    const std::string path = root.base() + "/document.pdf";
    std::ofstream(path, std::ios::binary) << document;
    const std::string command = "ipptool -c -T 20 -f " + path +
                                " ipp://127.0.0.1:" + std::to_string(server.port()) +
                                "/printers/Test%20Printer print-job.test 2>&1";
    std::string output;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[4096];
        std::size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) {
            output.append(buffer, n);
        }
        ::pclose(pipe);
    }
    const auto documents = destination->documents();
    ASSERT_EQ(documents.size(), 1u) << output;
    EXPECT_TRUE(documents[0] == document) << documents[0].size() << " bytes instead of " << document.size();
}

// A Print-Job of many 32 KiB names and values (inside the limits) is logged with every value cut, and
// the request's whole log output stays within its budget, however large the request.
TEST_F(IppServerTest, AHugeRequestIsLoggedCutAndWithinItsBudget) {
    auto destination = addDestination("Big");
    server.start();
    const std::string head("\x02\x00\x00\x02\x00\x00\x00\x01\x01", 9);
    std::string attributes = head;
    const std::string name(0x7FFF, 'n');
    const std::string value(0x7FFF, '\x01');  // escaped in the log: four bytes each
    for (int i = 0; i < 128; ++i) {           // 8 MiB
        attributes += '\x42';
        attributes += "\x7f\xff" + name + "\x7f\xff" + value;
    }
    attributes += "\x03%PDF-1.4\n%%EOF\n";
    std::string delimiters = head;  // a group delimiter after another, each logged
    delimiters.append(20000, '\x02');
    delimiters += "\x03";
    const auto logged = [&](const std::string& body) {
        tavrin::log::setUp("IppServerTest");
        EXPECT_EQ(post("/printers/Big", body).status, 200);
        tavrin::log::shutDown();
        const std::string path = root.path("~/Library/Logs/IppServerTest/IppServerTest.log");
        const auto log = root.readFile("~/Library/Logs/IppServerTest/IppServerTest.log");
        std::filesystem::remove(path);
        return log.value_or("");
    };
    const std::string forAttributes = logged(attributes);
    EXPECT_LT(forAttributes.size(), IppConnection::kMaxLogBytesPerRequest);
    EXPECT_NE(forAttributes.find("... (cut: 32767 bytes)"), std::string::npos);
    const std::string forDelimiters = logged(delimiters);
    EXPECT_LT(forDelimiters.size(), IppConnection::kMaxLogBytesPerRequest + 4096);
    EXPECT_NE(forDelimiters.find("Log output of this request cut after 65536 bytes"), std::string::npos);
}

// A client that sends its next job the moment the reply to the previous one arrives (as a phone
// printing several documents does) always finds its slot free: the slot goes before the reply.
TEST_F(IppServerTest, ABackToBackClientIsNeverTurnedAwayAsBusy) {
    addDestination("Office");
    server.start();
    const std::string request = printJob("%PDF-1.4\n%%EOF\n");
    const std::string message =
        HttpTestClient::request("POST", "/printers/Office",
                                "Content-Length: " + std::to_string(request.size()) + "\r\n") +
        request;
    const auto client = [&](const std::string& host, std::vector<int>* statuses) {
        HttpTestClient connection(server.port(), host);
        for (int round = 0; round < 1000; ++round) {
            connection.send(message);
            statuses->push_back(ippStatus(connection.read(std::chrono::seconds(60))));
        }
    };
    std::vector<int> v4;
    std::vector<int> v6;
    std::thread other([&] { client("::1", &v6); });
    client("127.0.0.1", &v4);
    other.join();
    for (const auto* statuses : {&v4, &v6}) {
        EXPECT_EQ(std::count(statuses->begin(), statuses->end(), 0), 1000)
            << std::count(statuses->begin(), statuses->end(), 0x0507) << " times busy";
    }
}

// Jobs to CUPS queues hold at most half of the slots: with two, a second job to a queue is turned away
// while the first waits, and a job to a save-to-folder printer still runs.
TEST_F(IppServerTest, JobsWaitingOnCupsLeaveSlotsForTheOtherPrinters) {
    auto queue = std::make_shared<GatedDestination>("Queue", preferences, true);
    auto folder = std::make_shared<GatedDestination>("Folder", preferences, false);
    server.addDestination(queue);
    server.addDestination(folder);
    {
        const tavrin::test::ScopedVariable maxJobs("TAVRIN_MAX_JOBS");
        maxJobs.set("2");
        server.start();
    }
    const std::string request = printJob("%PDF-1.4\n%%EOF\n");
    const auto message = [&](const std::string& target) {
        return HttpTestClient::request("POST", target,
                                       "Content-Length: " + std::to_string(request.size()) + "\r\n") +
               request;
    };
    HttpTestClient waiting(server.port(), "127.0.0.1");
    ASSERT_TRUE(waiting.send(message("/printers/Queue")));
    ASSERT_TRUE(tavrin::test::waitUntil([&] { return queue->entered() == 1; }));
    HttpTestClient other(server.port(), "::1");
    ASSERT_TRUE(other.send(message("/printers/Queue")));
    EXPECT_EQ(ippStatus(other.read(std::chrono::seconds(60))), 0x0507);
    ASSERT_TRUE(other.send(message("/printers/Folder")));
    EXPECT_TRUE(tavrin::test::waitUntil([&] { return folder->entered() == 1; }));
    queue->open();
    folder->open();
    EXPECT_EQ(ippStatus(waiting.read(std::chrono::seconds(60))), 0);
    EXPECT_EQ(ippStatus(other.read(std::chrono::seconds(60))), 0);
}

// One host on this computer's link prints from each of its addresses: IPv4, link-local and two of its
// IPv6 /64 (stable and temporary, as phones have). It holds at most half of the slots, whatever
// addresses it uses, and another host's job is served meanwhile.
TEST(IppServerHosts, OneHostHoldsAtMostHalfOfTheSlotsWhateverItsAddresses) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root for network namespaces";
    }
    using tavrin::test::LinkedHosts;
    LinkedHosts hosts;
    ASSERT_TRUE(hosts.start()) << hosts.error();
    const auto* phone = hosts.addHost({"10.243.1.1/24", "fd43:1::1/64", "fe80::43:1/64"},
                                      {"10.243.1.2/24", "fe80::43:2/64", "fd43:1::a/64", "fd43:1::b/64"});
    ASSERT_TRUE(phone) << hosts.error();
    const auto* other = hosts.addHost({"10.243.2.1/24"}, {"10.243.2.2/24"});
    ASSERT_TRUE(other) << hosts.error();

    tavrin::test::TempRoot root;
    auto preferences = TavrinPreferences::createWithPath(root.path("/prefs.plist"));
    auto folder = std::make_shared<GatedDestination>("Folder", preferences, false);
    std::unique_ptr<IppServer> server;
    {
        const tavrin::test::ScopedVariable maxJobs("TAVRIN_MAX_JOBS");
        maxJobs.set("4");
        LinkedHosts::runIn(hosts.serverNamespace(), [&] {
            server = std::make_unique<IppServer>(preferences);
            server->addDestination(folder);
            server->start();
        });
    }
    ASSERT_TRUE(server && server->isRunning());
    const std::string request = printJob("%PDF-1.4\n%%EOF\n");
    const std::string message =
        HttpTestClient::request("POST", "/printers/Folder",
                                "Content-Length: " + std::to_string(request.size()) + "\r\n") +
        request;

    std::vector<std::unique_ptr<HttpTestClient>> clients;
    std::vector<std::future<int>> statuses;
    struct OpenGate {
        GatedDestination& destination;
        ~OpenGate() { destination.open(); }  // first, so that every job and reply ends
    } openGate{*folder};
    // Sends a job from `source` and waits until it runs or is refused.
    const auto print = [&](const LinkedHosts::Host& host, const std::string& source, const std::string& to) {
        std::unique_ptr<HttpTestClient> client;
        LinkedHosts::runIn(host.nameSpace, [&] {
            // A new link may need a moment before it carries traffic.
            tavrin::test::waitUntil(
                [&] {
                    client = std::make_unique<HttpTestClient>(server->port(), to, source);
                    return client->connected();
                },
                20000, 100ms);
        });
        ASSERT_TRUE(client && client->connected()) << source;
        const int before = folder->entered();
        ASSERT_TRUE(client->send(message));
        auto status =
            std::async(std::launch::async, [&reader = *client] { return ippStatus(reader.read(120s)); });
        EXPECT_TRUE(tavrin::test::waitUntil([&] {
            return folder->entered() > before || status.wait_for(0s) == std::future_status::ready;
        })) << source;
        clients.push_back(std::move(client));
        statuses.push_back(std::move(status));
    };
    print(*phone, "10.243.1.2", "10.243.1.1");
    print(*phone, "fe80::43:2%" + phone->interface, "fe80::43:1%" + phone->interface);
    print(*phone, "fd43:1::a", "fd43:1::1");
    print(*phone, "fd43:1::b", "fd43:1::1");
    print(*other, "10.243.2.2", "10.243.2.1");
    ASSERT_EQ(statuses.size(), 5u);
    EXPECT_EQ(folder->entered(), 3) << "jobs running";
    folder->open();
    std::vector<int> phoneStatuses;
    for (std::size_t i = 0; i < 4; ++i) {
        phoneStatuses.push_back(statuses[i].get());
    }
    EXPECT_EQ(phoneStatuses, (std::vector<int>{0, 0, 0x0507, 0x0507})) << "the phone's jobs";
    EXPECT_EQ(statuses[4].get(), 0) << "the other host's job";
}

// A sanitizer's allocator keeps its own books: the count of mapped bytes says nothing there.
#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define IPP_SERVER_TEST_SANITIZED
#endif
#endif
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__) && !defined(IPP_SERVER_TEST_SANITIZED)
// While a job runs, the daemon holds its document once: the request's body is gone once decoded.
// (Blocks this large are mapped apart from the heap, so the mapped bytes count them.)
TEST_F(IppServerTest, ARunningJobHoldsItsDocumentOnce) {
    auto folder = std::make_shared<GatedDestination>("Folder", preferences, false);
    server.addDestination(folder);
    server.start();
    const std::size_t documentBytes = 48u << 20;
    std::string document = "%PDF-1.4\n";
    document.resize(documentBytes, ' ');
    const std::string request = printJob(document);
    document = std::string();
    const std::string message =
        HttpTestClient::request("POST", "/printers/Folder",
                                "Content-Length: " + std::to_string(request.size()) + "\r\n") +
        request;
    const auto mapped = [] { return mallinfo2().hblkhd; };
    const std::size_t before = mapped();
    HttpTestClient client(server.port());
    ASSERT_TRUE(client.send(message));
    ASSERT_TRUE(tavrin::test::waitUntil([&] { return folder->entered() == 1; }));
    const std::size_t during = mapped();
    folder->open();
    EXPECT_EQ(ippStatus(client.read(std::chrono::seconds(60))), 0);
    EXPECT_LT(during - before, documentBytes + documentBytes / 2)
        << (during - before) / 1048576 << " MiB held for a document of " << documentBytes / 1048576 << " MiB";
}
#endif

TEST_F(IppServerTest, BodyLimitIsReadFromTheEnvironmentAtEachStart) {
    setenv("TAVRIN_HTTP_MAX_BODY_BYTES", "100", 1);
    server.start();
    EXPECT_EQ(server.maxBodyBytes(), 100u);
    EXPECT_EQ(post("/printers/x", std::string(101, 'x')).status, 413);
    server.stop();
    for (const char* unusable : {"", "12k", "-1"}) {
        setenv("TAVRIN_HTTP_MAX_BODY_BYTES", unusable, 1);
        server.start();
        EXPECT_EQ(server.maxBodyBytes(), tavrin::platform::HttpServer::defaultMaxBodyBytes) << unusable;
        server.stop();
    }
    unsetenv("TAVRIN_HTTP_MAX_BODY_BYTES");
    server.start();
    EXPECT_EQ(server.maxBodyBytes(), tavrin::platform::HttpServer::defaultMaxBodyBytes);
}

// The static port taken by another listener. Runs on a thread inside a network namespace of its own,
// so port 9631 is private to the test.
TEST(IppServerStaticPort, TakenPortIsTriedAgainFromATimerAndNothingIsAdvertisedMeanwhile) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root for a network namespace";
    }
    using tavrin::platform::MainLoop;
    tavrin::test::TempRoot root;
    std::thread([&] {
        ASSERT_EQ(::unshare(CLONE_NEWNET), 0);
        ASSERT_EQ(std::system("ip link set lo up"), 0);  // the child shares this thread's namespace
        const auto block = [] {
            const int blocker = ::socket(AF_INET, SOCK_STREAM, 0);
            const int on = 1;
            ::setsockopt(blocker, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_port = htons(IppServer::kStaticPort);
            EXPECT_EQ(::bind(blocker, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
            EXPECT_EQ(::listen(blocker, 1), 0);
            return blocker;
        };

        auto preferences = TavrinPreferences::createWithPath(root.path("/prefs.plist"));
        preferences->setUseStaticTCPPort(true);
        IppServer server(preferences);
        auto destination = std::make_shared<RecordingDestination>("Static", preferences);
        server.addDestination(destination);

        // The first attempt fails: start() returns at once, the main loop runs on, nothing is
        // advertised; the port comes free and the second attempt, 5 s later, listens and advertises.
        int blocker = block();
        auto before = std::chrono::steady_clock::now();
        server.start();
        EXPECT_LT(std::chrono::steady_clock::now() - before, 1s);
        EXPECT_FALSE(server.isRunning());
        bool ranMeanwhile = false;
        MainLoop::shared().post([&] { ranMeanwhile = true; });
        EXPECT_TRUE(MainLoop::shared().runUntil([&] { return ranMeanwhile; }, 1000));
        EXPECT_TRUE(destination->takeCalls().empty());
        ::close(blocker);
        EXPECT_TRUE(MainLoop::shared().runUntil([&] { return server.isRunning(); }, 8000));
        EXPECT_GE(std::chrono::steady_clock::now() - before, 4s);
        EXPECT_EQ(server.port(), IppServer::kStaticPort);
        EXPECT_EQ(destination->takeCalls(), std::vector<std::string>{"start 9631"});
        HttpTestClient client(IppServer::kStaticPort);
        EXPECT_TRUE(client.connected());

        // Both attempts fail: the server stays up without a listener and advertises nothing.
        server.stop();
        EXPECT_EQ(destination->takeCalls(), std::vector<std::string>{"stop"});
        blocker = block();
        server.start();
        MainLoop::shared().runUntil([] { return false; }, 6000);
        EXPECT_FALSE(server.isRunning());
        EXPECT_TRUE(destination->takeCalls().empty());
        ::close(blocker);
        server.stop();
    }).join();
}
