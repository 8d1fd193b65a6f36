// Whole-program tests: the real daemon from (a copy of) its bundle, under a temporary root and home,
// inside a private Avahi test network, with a private cupsd. Clients are real: ippfind, ipptool, curl.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <thread>

#include "common/PrinterConfig.h"
#include "common/PrinterList.h"
#include "common/TavrinPreferences.h"
#include "tests/integration/DaemonProcess.h"
#include "tests/support/StalledSystemLog.h"
#include "tests/support/TestCups.h"
#include "tests/support/TestDocuments.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestLogind.h"
#include "tests/support/TestMount.h"
#include "tests/support/TestNetwork.h"

namespace fs = std::filesystem;
using tavrin::PrinterConfig;
using tavrin::PrinterList;
using tavrin::TavrinPreferences;
using tavrin::test::DaemonProcess;
using tavrin::test::StalledSystemLog;
using tavrin::test::TestCups;
using tavrin::test::TestLogind;
using tavrin::test::TestMount;
using tavrin::test::TestNetwork;

namespace {

const std::string kEllipsis = "\xE2\x80\xA6";

// Service name to its TXT record (plus "port").
using Services = std::map<std::string, std::map<std::string, std::string>>;

using tavrin::test::fileContents;

// Inside the test network: opens `count` connections from 127.0.0.1 that each send `opening` and then
// hold, then asks as another peer (127.0.0.2) for a Validate-Job on /printers/Folder and prints the
// status line of the answer (empty when none came within 30 s).
const char* kCrowdScript = R"(
import socket, sys, time
port, count, opening = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3].encode()
held = []
for i in range(count):
    try:
        s = socket.create_connection(("127.0.0.1", port), timeout=5)
        s.sendall(opening)
        held.append(s)
    except OSError:
        pass
time.sleep(1)
body = b"\x01\x01\x00\x04\x00\x00\x00\x01\x03"
victim = socket.socket()
victim.settimeout(30)
victim.bind(("127.0.0.2", 0))
reply = b""
try:
    victim.connect(("127.0.0.1", port))
    victim.sendall(b"POST /printers/Folder HTTP/1.1\r\nContent-Length: %d\r\n\r\n" % len(body) + body)
    while b"\r\n" not in reply:
        chunk = victim.recv(4096)
        if not chunk:
            break
        reply += chunk
except OSError:
    pass
print(reply.split(b"\r\n")[0].decode(errors="replace"))
)";

// Python functions for the scripts below: post() sends one HTTP POST of an IPP body to /printers/Folder
// from a given source address and answers the whole reply (b"" when none came in time); ipp_status()
// answers a reply body's IPP status code in hexadecimal ("none" when it holds none).
const char* kPostToFolder = R"(
import socket
def post(family, source, target, port, body, timeout):
    s = socket.socket(family)
    s.settimeout(timeout)
    reply = b""
    try:
        s.bind((source, 0))
        s.connect((target, port))
        s.sendall(b"POST /printers/Folder HTTP/1.1\r\nContent-Length: %d\r\n\r\n" % len(body) + body)
        while True:
            head, _, rest = reply.partition(b"\r\n\r\n")
            if _ and len(rest) >= int(head.lower().split(b"content-length: ")[1].split(b"\r\n")[0]):
                break
            chunk = s.recv(65536)
            if not chunk:
                break
            reply += chunk
    except OSError:
        pass
    return reply
def ipp_status(body):
    return "%04x" % int.from_bytes(body[2:4], "big") if len(body) >= 4 else "none"
)";

// Inside the test network, as the peer argv[3]: a Get-Printer-Attributes and then a Print-Job of the
// PDF argv[2] to /printers/Folder, each on a connection of its own; prints one line per request: the
// HTTP status line's code and, for the job, the IPP status code in hexadecimal ("none" when no answer
// came within 30 s).
const std::string kOtherClientScript = std::string(kPostToFolder) + R"(
import sys
port, pdf, source = int(sys.argv[1]), open(sys.argv[2], "rb").read(), sys.argv[3]
def ask(body):
    reply = post(socket.AF_INET, source, "127.0.0.1", port, body, 30)
    if b"\r\n" not in reply:
        return "none"
    head, _, rest = reply.partition(b"\r\n\r\n")
    status = head.split(b" ")[1].decode()
    return status + (" " + ipp_status(rest) if len(rest) >= 4 else "")
print(ask(b"\x01\x01\x00\x0b\x00\x00\x00\x01\x03"))
print(ask(b"\x01\x01\x00\x02\x00\x00\x00\x02\x03" + pdf))
)";

// Inside the test network: opens a kept-alive connection, waits argv[2] seconds, then sends a
// Get-Printer-Attributes on it and prints the HTTP status code of the answer ("none" when none came).
const char* kLateRequestScript = R"(
import socket, sys, time
port, wait = int(sys.argv[1]), float(sys.argv[2])
s = socket.create_connection(("127.0.0.1", port), timeout=30)
time.sleep(wait)
reply = b""
try:
    s.sendall(b"POST /printers/Folder HTTP/1.1\r\nContent-Length: 9\r\n\r\n\x01\x01\x00\x0b\x00\x00\x00\x01\x03")
    while b"\r\n" not in reply:
        chunk = s.recv(4096)
        if not chunk:
            break
        reply += chunk
except OSError:
    pass
print(reply.split(b" ")[1].decode() if b"\r\n" in reply else "none")
)";

class DaemonTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why;
        if (!TestNetwork::canRun(&why)) {
            GTEST_SKIP() << why;
        }
        ASSERT_TRUE(net_.start()) << net_.error();
        cups_ = std::make_unique<TestCups>();
        ASSERT_TRUE(cups_->isRunning()) << cups_->errorLog();
        char pattern[] = "/tmp/tavrin-it-XXXXXX";
        work_ = mkdtemp(pattern);
        fs::permissions(work_, fs::perms(0755));
        pdf_ = work_ + "/page.pdf";
        ASSERT_EQ(
            std::system(("gs -q -dNOPAUSE -dBATCH -sDEVICE=pdfwrite -o '" + pdf_ + "' -c showpage").c_str()),
            0);
        savedFolder_ = work_ + "/saved";
        daemon_ = std::make_unique<DaemonProcess>();
        std::ofstream(work_ + "/print.test") << R"({
  NAME "Print-Job"
  OPERATION Print-Job
  GROUP operation-attributes-tag
  ATTR charset attributes-charset utf-8
  ATTR naturalLanguage attributes-natural-language en
  ATTR uri printer-uri $uri
  ATTR name requesting-user-name tester
  ATTR name job-name "integration job"
  ATTR mimeMediaType document-format application/octet-stream
  FILE $filename
  STATUS successful-ok
  EXPECT job-id
}
)";
    }
    void TearDown() override {
        daemon_.reset();
        cups_.reset();
        if (!work_.empty()) {
            fs::remove_all(work_);
        }
    }

    void startDaemon() {
        ASSERT_TRUE(daemon_->start(
            net_, {{"CUPS_SERVER", cups_->serverSocket()}, {"CUPS_SERVERROOT", cups_->folder() + "/conf"}}));
    }

    // Writes the catalogue as the configuration application does: the whole file, replaced.
    void writeCatalogue(const std::vector<std::pair<std::string, std::shared_ptr<PrinterConfig>>>& printers) {
        auto list = PrinterList::createWithPath(daemon_->printersPath());
        for (const auto& name : list->getPrinterNames()) {
            list->removePrinterFromList(name);
        }
        for (const auto& [name, config] : printers) {
            list->addPrinterToList(name, *config);
        }
        list->writePrinterList();
    }

    static std::shared_ptr<PrinterConfig> shared(std::shared_ptr<PrinterConfig> config, bool sharing = true) {
        config->setSharing(sharing);
        return config;
    }

    // The usual catalogue over the CUPS queue "Laser", served: answers the daemon's port once both
    // shared printers are advertised (nothing when it does not listen).
    std::optional<int> startServingTheUsualCatalogue() {
        EXPECT_TRUE(cups_->addQueue("Laser"));
        writeUsualCatalogue();
        startDaemon();
        const auto port = daemon_->waitForPort();
        EXPECT_EQ(namesOf(browseUntil({"Laser" + kEllipsis, "Folder"})),
                  (std::set<std::string>{"Laser" + kEllipsis, "Folder"}));
        return port;
    }

    // The usual catalogue: a CUPS queue, a save-to-folder printer and an unshared printer.
    void writeUsualCatalogue(bool folderShared = true) {
        writeCatalogue(
            {{"Laser", shared(PrinterConfig::createLocalPrinterWithName("Laser", "Laser"))},
             {"Folder",
              shared(PrinterConfig::createSaveToFileWithName("Folder", savedFolder_), folderShared)},
             {"Hidden", shared(PrinterConfig::createSaveToFileWithName("Hidden", savedFolder_), false)}});
    }

    Services browseOnce() {
        const std::string script =
            "echo \"service=$IPPFIND_SERVICE_NAME\"; echo \"port=$IPPFIND_SERVICE_PORT\"; env | grep "
            "'^IPPFIND_TXT_'";
        const auto result = net_.run({"ippfind", "-T", "2", "_ipp._tcp", "-x", "sh", "-c", script, ";"}, 30);
        Services services;
        std::string current;
        std::istringstream lines(result.output);
        for (std::string line; std::getline(lines, line);) {
            if (line.starts_with("service=")) {
                current = line.substr(8);
                services[current];
            } else if (line.starts_with("port=")) {
                services[current]["port"] = line.substr(5);
            } else if (line.starts_with("IPPFIND_TXT_")) {
                const auto eq = line.find('=');
                services[current][line.substr(12, eq - 12)] = line.substr(eq + 1);
            }
        }
        return services;
    }

    // Browses until exactly these service names are seen (or the time is up); answers the last look.
    Services browseUntil(const std::set<std::string>& names, int seconds = 20) {
        Services services;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        do {
            services = browseOnce();
            std::set<std::string> seen;
            for (const auto& [name, txt] : services) {
                seen.insert(name);
            }
            if (seen == names) {
                break;
            }
        } while (std::chrono::steady_clock::now() < deadline);
        return services;
    }

    static std::set<std::string> namesOf(const Services& services) {
        std::set<std::string> names;
        for (const auto& [name, txt] : services) {
            names.insert(name);
        }
        return names;
    }

    TestNetwork::Result print(int port, const std::string& path, const std::string& document) {
        return net_.run({"ipptool", "-tv", "-f", document, "ipp://127.0.0.1:" + std::to_string(port) + path,
                         work_ + "/print.test"},
                        60);
    }

    // Whether ipptool's Print-Job got successful-ok with a job id; the failure shows both sides' view.
    // (ipptool's own verdict also weighs the response's form, which this daemon keeps as it is.)
    ::testing::AssertionResult printed(int port, const std::string& path, const std::string& document) {
        const auto result = print(port, path, document);
        if (result.output.find("status-code = successful-ok") != std::string::npos &&
            result.output.find("job-id (integer) = ") != std::string::npos) {
            return ::testing::AssertionSuccess();
        }
        return ::testing::AssertionFailure()
               << "ipptool: " << result.output << result.errors << "\ndaemon log:\n"
               << daemon_->log();
    }

    // systemd-logind's announcement, on the test network's system bus, from the owner of logind's name
    // (which appears on the bus at the first announcement, after the daemon started).
    void sendPrepareForSleep(bool sleeping) {
        if (!logind_) {
            logind_ = std::make_unique<TestLogind>(net_.dbusAddress());
        }
        ASSERT_TRUE(logind_->ownsName());
        logind_->prepareForSleep(sleeping);
    }

    std::vector<fs::path> savedFiles() const {
        std::vector<fs::path> files;
        if (fs::exists(savedFolder_)) {
            for (const auto& entry : fs::directory_iterator(savedFolder_)) {
                files.push_back(entry.path());
            }
        }
        return files;
    }

    // Starts the daemon with a Ghostscript that waits `seconds` before it renders, so that a gray job
    // takes that long; answers the port once /printers/Folder is routed.
    std::optional<int> startDaemonWithSlowGray(int seconds) {
        const std::string bin = work_ + "/bin";
        fs::create_directories(bin);
        std::ofstream(bin + "/gs") << "#!/bin/sh\nsleep " << seconds << "\nexec /usr/bin/gs \"$@\"\n";
        fs::permissions(bin + "/gs", fs::perms(0755));
        std::ofstream(work_ + "/gray.test") << R"({
  OPERATION Print-Job
  GROUP operation-attributes-tag
  ATTR charset attributes-charset utf-8
  ATTR naturalLanguage attributes-natural-language en
  ATTR uri printer-uri $uri
  ATTR name job-name "in flight"
  FILE $filename
  GROUP job-attributes-tag
  ATTR keyword output-mode monochrome
}
)";
        EXPECT_TRUE(daemon_->start(net_, {{"CUPS_SERVER", cups_->serverSocket()},
                                          {"CUPS_SERVERROOT", cups_->folder() + "/conf"},
                                          {"PATH", bin + ":" + std::getenv("PATH")}}));
        const auto port = daemon_->waitForPort();
        EXPECT_TRUE(port);
        EXPECT_TRUE(daemon_->waitForLog("Adding path: /printers/Folder"));
        return port;
    }

    // ipptool's verbose answer to the gray job of startDaemonWithSlowGray().
    TestNetwork::Result printGray(int port) {
        return net_.run(
            {"ipptool", "-tv", "-f", pdf_, "ipp://127.0.0.1:" + std::to_string(port) + "/printers/Folder",
             work_ + "/gray.test"},
            90);
    }

    TestNetwork net_;
    std::unique_ptr<TestLogind> logind_;
    std::unique_ptr<TestCups> cups_;
    std::unique_ptr<DaemonProcess> daemon_;
    std::string work_;
    std::string pdf_;
    std::string savedFolder_;
};

TEST_F(DaemonTest, WithoutSettingsFilesCreatesThemEmptyAndServes) {
    startDaemon();
    const auto port = daemon_->waitForPort();
    ASSERT_TRUE(port) << daemon_->log();
    EXPECT_GT(*port, 0);
    for (const auto& path :
         {daemon_->preferencesPath(), daemon_->printersPath(), daemon_->userPreferencesPath()}) {
        ASSERT_TRUE(fs::exists(path)) << path;
        EXPECT_EQ(fs::file_size(path), 0u) << path;
    }
    EXPECT_TRUE(daemon_->waitForLog("applicationDidFinishLaunching was called"));
    const auto reply = net_.run({"curl", "-s", "-o", "/dev/null", "-w", "%{http_code}", "--data", "x",
                                 "http://127.0.0.1:" + std::to_string(*port) + "/printers/none"});
    EXPECT_EQ(reply.output, "404");
    EXPECT_TRUE(daemon_->isRunning());
}

TEST_F(DaemonTest, MissingSettingsFolderStillServesWithDefaults) {
    daemon_ = std::make_unique<DaemonProcess>(/*withSettingsFolder=*/false);
    startDaemon();
    ASSERT_TRUE(daemon_->waitForPort()) << daemon_->log();
    EXPECT_TRUE(daemon_->waitForLog("Error creating empty file: " + daemon_->printersPath()));
    EXPECT_FALSE(fs::exists(daemon_->printersPath()));
    EXPECT_TRUE(daemon_->isRunning());
}

TEST_F(DaemonTest, AdvertisesExactlyTheSharedPrintersAndPrintsToEach) {
    ASSERT_TRUE(cups_->addQueue("Laser", {.duplex = true}));
    startDaemon();
    ASSERT_TRUE(daemon_->waitForLog("Monitoring changes to app's path"));
    writeUsualCatalogue();  // the configuration application's first write, while the daemon runs
    const auto port = daemon_->waitForPort();
    ASSERT_TRUE(port) << daemon_->log();

    const Services services = browseUntil({"Laser" + kEllipsis, "Folder"});
    ASSERT_EQ(namesOf(services), (std::set<std::string>{"Laser" + kEllipsis, "Folder"})) << daemon_->log();
    const auto& laser = services.at("Laser" + kEllipsis);
    EXPECT_EQ(laser.at("port"), std::to_string(*port));
    EXPECT_EQ(laser.at("RP"), "/printers/Laser");
    EXPECT_EQ(laser.at("QTOTAL"), "1");
    EXPECT_EQ(laser.at("PDL"), "application/pdf,application/postscript,image/urf");
    EXPECT_EQ(laser.at("URF"), "W8,CP1,RS300-600,DM3,SRGB24");
    EXPECT_TRUE(laser.at("NOTE").starts_with("tavrin Pro v5.5.0")) << laser.at("NOTE");
    EXPECT_EQ(laser.at("DUPLEX"), "T");
    EXPECT_EQ(laser.count("COLOR"), 0u);
    const auto& folder = services.at("Folder");
    EXPECT_EQ(folder.at("RP"), "/printers/Folder");
    EXPECT_EQ(folder.count("DUPLEX"), 0u);
    EXPECT_TRUE(folder.at("NOTE").starts_with("tavrin Pro v5.5.0"));

    EXPECT_TRUE(printed(*port, "/printers/Laser", pdf_));
    const auto jobs = cups_->waitForJobs(1);
    ASSERT_EQ(jobs.size(), 1u);
    EXPECT_EQ(jobs[0].queue, "Laser");

    EXPECT_TRUE(printed(*port, "/printers/Folder", pdf_));
    const auto saved = savedFiles();
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_TRUE(saved[0].filename().string().ends_with("-integration job.pdf")) << saved[0];
    EXPECT_EQ(fileContents(saved[0]).substr(0, 5), "%PDF-");

    EXPECT_FALSE(printed(*port, "/printers/Hidden", pdf_));  // not shared: not routed
    EXPECT_TRUE(daemon_->isRunning());
}

TEST_F(DaemonTest, CatalogueWriteThatUnsharesAPrinterWithdrawsIt) {
    const auto port = startServingTheUsualCatalogue();
    ASSERT_TRUE(port);

    writeUsualCatalogue(/*folderShared=*/false);
    EXPECT_EQ(namesOf(browseUntil({"Laser" + kEllipsis})), (std::set<std::string>{"Laser" + kEllipsis}));
    EXPECT_FALSE(printed(*port, "/printers/Folder", pdf_));
    EXPECT_TRUE(printed(*port, "/printers/Laser", pdf_));
}

TEST_F(DaemonTest, DeletedCupsQueueIsWithdrawnWhileTheCatalogueFileStays) {
    ASSERT_TRUE(startServingTheUsualCatalogue());
    const std::string catalogue = fileContents(daemon_->printersPath());

    ASSERT_EQ(cups_->runTool({"lpadmin", "-x", "Laser"}), 0);
    EXPECT_EQ(namesOf(browseUntil({"Folder"})), (std::set<std::string>{"Folder"})) << daemon_->log();
    EXPECT_TRUE(daemon_->waitForLog("removing printer per printer monitor from printerList: Laser"))
        << daemon_->log();
    EXPECT_EQ(fileContents(daemon_->printersPath()), catalogue);
}

// A queue without a PPD makes cupsd save no file at once: the daemon hears of it from cupsd's own
// events, so the printer the catalogue makes of it is withdrawn within seconds of the queue's deletion.
TEST_F(DaemonTest, RawQueueIsServedAndThenWithdrawnWithinSeconds) {
    const auto port = startServingTheUsualCatalogue();
    ASSERT_TRUE(port);
    ASSERT_TRUE(daemon_->waitForLog("Following the print queues through CUPS printer events"))
        << daemon_->log();
    ASSERT_TRUE(cups_->addRawQueue("Raw"));
    // What the configuration application writes once its own monitor reports the queue.
    writeCatalogue({{"Laser", shared(PrinterConfig::createLocalPrinterWithName("Laser", "Laser"))},
                    {"Raw", shared(PrinterConfig::createLocalPrinterWithName("Raw", "Raw"))},
                    {"Folder", shared(PrinterConfig::createSaveToFileWithName("Folder", savedFolder_))}});
    EXPECT_EQ(namesOf(browseUntil({"Laser" + kEllipsis, "Raw" + kEllipsis, "Folder"})),
              (std::set<std::string>{"Laser" + kEllipsis, "Raw" + kEllipsis, "Folder"}))
        << daemon_->log();
    EXPECT_TRUE(printed(*port, "/printers/Raw", pdf_));
    const auto jobs = cups_->waitForJobs(1);
    ASSERT_EQ(jobs.size(), 1u);
    EXPECT_EQ(jobs[0].queue, "Raw");

    const auto deleted = std::chrono::steady_clock::now();
    ASSERT_TRUE(cups_->removeQueue("Raw"));
    EXPECT_TRUE(daemon_->waitForLog("removing printer per printer monitor from printerList: Raw", 3000))
        << daemon_->log();
    std::cout << "[          ] withdrawn after "
              << std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                       deleted)
                     .count()
              << " ms\n";
    EXPECT_EQ(namesOf(browseUntil({"Laser" + kEllipsis, "Folder"})),
              (std::set<std::string>{"Laser" + kEllipsis, "Folder"}));
    EXPECT_FALSE(printed(*port, "/printers/Raw", pdf_));
}

TEST_F(DaemonTest, ProductSettingsWriteEndsWithStatusZeroAfterWithdrawingEverything) {
    writeUsualCatalogue();
    startDaemon();
    ASSERT_TRUE(daemon_->waitForPort());
    ASSERT_EQ(namesOf(browseUntil({"Folder"})), (std::set<std::string>{"Folder"}));
    ASSERT_TRUE(daemon_->waitForLog("Following the print queues through CUPS printer events"));

    TavrinPreferences::createWithPath(daemon_->preferencesPath())->writePreferences();  // values unchanged
    EXPECT_EQ(daemon_->waitForExit(), 0) << daemon_->log();
    const std::string log = daemon_->log();
    const auto withdrawn = log.find("IppServer removing all printer advertisements");
    ASSERT_NE(withdrawn, std::string::npos) << log;
    EXPECT_NE(log.find("IppServer stopped", withdrawn), std::string::npos);
    EXPECT_TRUE(browseUntil({}).empty());
    // cupsd keeps no subscription of a daemon that has ended.
    EXPECT_NE(cups_->accessLog().find("Cancel-Subscription successful-ok"), std::string::npos);
}

TEST_F(DaemonTest, RunningNoNeitherListensNorAdvertises) {
    auto preferences = TavrinPreferences::createWithPath(daemon_->preferencesPath());
    preferences->setRunning(false);
    preferences->writePreferences();
    writeUsualCatalogue();
    startDaemon();
    ASSERT_TRUE(daemon_->waitForLog("Monitoring changes to app's path"));
    sendPrepareForSleep(true);  // sleep and wake change nothing either
    sendPrepareForSleep(false);
    EXPECT_TRUE(daemon_->waitForLog("receiveWakeNote"));
    std::this_thread::sleep_for(std::chrono::seconds(1));
    EXPECT_TRUE(browseOnce().empty());
    EXPECT_EQ(daemon_->countInLog("IppServer started"), 0u);
    const auto sockets = net_.run({"ss", "-ltnp"});
    EXPECT_EQ(sockets.output.find("pid=" + std::to_string(daemon_->pid()) + ","), std::string::npos)
        << sockets.output;
    EXPECT_TRUE(daemon_->isRunning());
}

// A change of its bundle (an update) ends the daemon as SIGTERM does: everything withdrawn first.
TEST_F(DaemonTest, TouchingItsBundleWithdrawsEverythingAndEndsWithStatusZero) {
    writeUsualCatalogue();
    startDaemon();
    ASSERT_TRUE(daemon_->waitForPort());
    ASSERT_EQ(namesOf(browseUntil({"Folder"})), (std::set<std::string>{"Folder"}));
    ASSERT_EQ(utimensat(AT_FDCWD, daemon_->bundle().c_str(), nullptr, 0), 0);
    EXPECT_EQ(daemon_->waitForExit(), 0);
    const std::string log = daemon_->log();
    const auto moved = log.find("Exiting app due to app being moved");
    ASSERT_NE(moved, std::string::npos) << log;
    EXPECT_NE(log.find("IppServer removing all printer advertisements", moved), std::string::npos) << log;
    EXPECT_TRUE(browseUntil({}).empty());
}

// Catalogue names that are not UTF-8 (Latin-1, stray bytes, an overlong form, a CESU-8 surrogate),
// which the D-Bus library would answer by ending the process, are skipped with a log line each; the
// other printers are served.
TEST_F(DaemonTest, CatalogueNamesThatAreNotUtf8AreSkippedAndTheRestServed) {
    std::vector<std::pair<std::string, std::shared_ptr<PrinterConfig>>> printers{
        {"Folder", shared(PrinterConfig::createSaveToFileWithName("Folder", savedFolder_))}};
    for (const std::string name : {"Caf\xe9", "\xff\xfe", "\xc0\xaf", "\xed\xa0\x80"}) {
        printers.emplace_back(name, shared(PrinterConfig::createSaveToFileWithName(name, savedFolder_)));
    }
    writeCatalogue(printers);
    ASSERT_EQ(PrinterList::createWithPath(daemon_->printersPath())->getPrinterNames().size(), 5u);
    startDaemon();
    const auto port = daemon_->waitForPort();
    ASSERT_TRUE(port) << daemon_->log();
    EXPECT_EQ(namesOf(browseUntil({"Folder"})), (std::set<std::string>{"Folder"}));
    EXPECT_TRUE(printed(*port, "/printers/Folder", pdf_));
    EXPECT_TRUE(daemon_->isRunning()) << daemon_->log();
    EXPECT_EQ(daemon_->countInLog("its name is not valid UTF-8"), 4u) << daemon_->log();
}

TEST_F(DaemonTest, WakeRestartsTheServerOnTheSamePort) {
    writeUsualCatalogue();
    startDaemon();
    const auto port = daemon_->waitForPort();
    ASSERT_TRUE(port);
    ASSERT_EQ(namesOf(browseUntil({"Folder"})), (std::set<std::string>{"Folder"}));

    sendPrepareForSleep(true);  // sleep changes nothing but a log line
    EXPECT_TRUE(daemon_->waitForLog("receiveSleepNote"));
    EXPECT_EQ(daemon_->countInLog("IppServer stopped"), 0u);
    // Any other local user's wake, sent to everyone or to the daemon's connections alone, is none.
    TestLogind forger(net_.dbusAddress(), TestLogind::Name::notTaken);
    const auto daemonConnections = forger.connections(daemon_->pid());
    EXPECT_FALSE(daemonConnections.empty());
    forger.prepareForSleep(false);
    for (const std::string& connection : daemonConnections) {
        forger.prepareForSleep(false, connection);
    }
    forger.passedOn();
    sendPrepareForSleep(true);  // logged after anything the forged wakes would have caused
    EXPECT_TRUE(daemon_->waitForLog("receiveSleepNote: willSleep", 20000, 2));
    EXPECT_EQ(daemon_->countInLog("receiveWakeNote: didWake"), 0u) << daemon_->log();
    EXPECT_EQ(daemon_->countInLog("IppServer stopped"), 0u);
    sendPrepareForSleep(false);
    EXPECT_EQ(daemon_->waitForPort(30000, 2), port) << daemon_->log();
    EXPECT_TRUE(daemon_->waitForLog("receiveWakeNote"));
    EXPECT_EQ(namesOf(browseUntil({"Folder"})), (std::set<std::string>{"Folder"}));
    EXPECT_TRUE(printed(*port, "/printers/Folder", pdf_));
}

TEST_F(DaemonTest, MalformedUrfJobLeavesTheDaemonServing) {
    writeUsualCatalogue();
    startDaemon();
    const auto port = daemon_->waitForPort();
    ASSERT_TRUE(port);
    ASSERT_TRUE(daemon_->waitForLog("Adding path: /printers/Folder"));
    const std::string urf = work_ + "/broken.urf";
    {
        std::ofstream out(urf, std::ios::binary);
        out << std::string("UNIRAST\0", 8) << std::string("\0\0\0\1", 4) << "not a page header";
    }
    EXPECT_FALSE(printed(*port, "/printers/Folder", urf));  // an error status, not successful-ok
    EXPECT_TRUE(daemon_->isRunning());
    EXPECT_TRUE(printed(*port, "/printers/Folder", pdf_));
    EXPECT_EQ(savedFiles().size(), 1u);
}

// What a killed daemon's jobs left behind (unfinished documents in their private folders) is removed
// at the next start, in /tmp, in the private folder for job files (in the user's cache folder) and in
// the save folders; a folder of a daemon that still runs stays. Files opened with applications stay for
// a day. Job files once kept in the runtime folder (memory) go at once.
TEST_F(DaemonTest, LeftoversOfAKilledRunAreSweptAtStart) {
    writeUsualCatalogue();
    pid_t dead = fork();
    if (dead == 0) {
        _exit(0);
    }
    ASSERT_GT(dead, 0);
    waitpid(dead, nullptr, 0);
    const std::string runtime = work_ + "/runtime";
    const std::string once = runtime + "/tavrin-jobs";
    const std::string jobs = daemon_->home() + "/.cache/tavrin-jobs";
    fs::create_directories(jobs);
    fs::create_directories(once + "/.tavrin-open-Ij56Kl");
    std::ofstream(once + "/.tavrin-open-Ij56Kl/Report.pdf") << "%PDF-1.4 opened";
    for (const auto& folder : {runtime, once, jobs}) {
        fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace);
    }
    const std::string stale = ".tavrin-job-" + std::to_string(dead) + "-Ab12Cd";
    const std::string live = ".tavrin-job-" + std::to_string(getpid()) + "-Ab12Cd";
    const std::string openedLongAgo = ".tavrin-open-Ab12Cd";
    const std::string openedLately = ".tavrin-open-Ef34Gh";
    for (const auto& folder : {daemon_->root() + "/tmp", jobs, savedFolder_}) {
        for (const auto& name : {stale, live}) {
            fs::create_directories(folder + "/" + name);
            std::ofstream(folder + "/" + name + "/document.pdf") << "%PDF-1.4 half";
        }
    }
    for (const auto& name : {openedLongAgo, openedLately}) {
        fs::create_directories(jobs + "/" + name);
        std::ofstream(jobs + "/" + name + "/Report.pdf") << "%PDF-1.4 opened";
    }
    const struct timespec dayAgo = {time(nullptr) - 25 * 3600, 0};
    const struct timespec times[2] = {dayAgo, dayAgo};
    ASSERT_EQ(utimensat(AT_FDCWD, (jobs + "/" + openedLongAgo).c_str(), times, 0), 0);
    ASSERT_TRUE(daemon_->start(net_, {{"CUPS_SERVER", cups_->serverSocket()},
                                      {"CUPS_SERVERROOT", cups_->folder() + "/conf"},
                                      {"XDG_RUNTIME_DIR", runtime}}));
    ASSERT_TRUE(daemon_->waitForPort()) << daemon_->log();
    for (const auto& folder : {daemon_->root() + "/tmp", jobs, savedFolder_}) {
        EXPECT_FALSE(fs::exists(folder + "/" + stale)) << folder;
        EXPECT_TRUE(fs::exists(folder + "/" + live)) << folder;
    }
    EXPECT_FALSE(fs::exists(jobs + "/" + openedLongAgo));
    EXPECT_TRUE(fs::exists(jobs + "/" + openedLately + "/Report.pdf"));
    EXPECT_TRUE(fs::is_empty(runtime));
}

// Job files live on disk, in the user's cache folder, never in the runtime folder, which is memory: a
// runtime folder the login session has filled stops no job. A disk with no room left fails a CUPS job
// with a server error, and the log says why; once there is room again, the next job prints.
TEST_F(DaemonTest, AFullDiskFailsAJobWithItsCauseInTheLog) {
    const std::string runtime = work_ + "/runtime";
    fs::create_directories(runtime);
    const auto memory = TestMount::tmpfs(runtime, 4096);
    ASSERT_TRUE(memory.ok());
    fs::permissions(runtime, fs::perms::owner_all, fs::perm_options::replace);
    memory.fill("session");
    const std::string cache = daemon_->home() + "/.cache";
    fs::create_directories(cache);
    const auto disk = TestMount::tmpfs(cache, 1 << 20);
    ASSERT_TRUE(disk.ok());
    ASSERT_TRUE(cups_->addQueue("Laser"));
    writeUsualCatalogue();
    ASSERT_TRUE(daemon_->start(net_, {{"CUPS_SERVER", cups_->serverSocket()},
                                      {"CUPS_SERVERROOT", cups_->folder() + "/conf"},
                                      {"XDG_RUNTIME_DIR", runtime}}));
    const auto port = daemon_->waitForPort();
    ASSERT_TRUE(port) << daemon_->log();
    ASSERT_TRUE(daemon_->waitForLog("Adding path: /printers/Laser")) << daemon_->log();
    EXPECT_TRUE(printed(*port, "/printers/Laser", pdf_));

    disk.fill("filler");
    const auto refused = print(*port, "/printers/Laser", pdf_);
    EXPECT_NE(refused.output.find("status-code = server-error-device-error"), std::string::npos)
        << refused.output << refused.errors;
    EXPECT_TRUE(daemon_->waitForLog(": No space left on device")) << daemon_->log();

    fs::remove(cache + "/filler");
    EXPECT_TRUE(printed(*port, "/printers/Laser", pdf_));
    EXPECT_EQ(cups_->waitForJobs(2).size(), 2u);
    EXPECT_EQ(fs::directory_iterator(runtime)->path().filename(), "session");
    EXPECT_EQ(std::distance(fs::directory_iterator(runtime), fs::directory_iterator()), 1);
}

// SIGTERM, as the service manager stops the daemon, takes the path of a settings write: the job in
// flight is finished (its file complete, nothing half-written or left over) and its client gets its
// answer, a request that comes meanwhile gets 503, every advertisement is withdrawn and the daemon ends
// with status 0.
TEST_F(DaemonTest, SigtermFinishesTheJobInFlightWithdrawsEverythingAndExitsZero) {
    writeUsualCatalogue();
    const auto port = startDaemonWithSlowGray(4);
    ASSERT_TRUE(port);
    ASSERT_EQ(namesOf(browseUntil({"Folder"})), (std::set<std::string>{"Folder"}));
    TestNetwork::Result answer;
    std::thread client([&] { answer = printGray(*port); });
    ASSERT_TRUE(daemon_->waitForLog("Formatting job for grayscale")) << daemon_->log();
    TestNetwork::Result late;
    std::thread lateClient([&] {
        late = net_.run({"python3", "-c", kLateRequestScript, std::to_string(*port), "1.5"}, 60);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    ASSERT_EQ(kill(daemon_->pid(), SIGTERM), 0);
    EXPECT_EQ(daemon_->waitForExit(30000), 0) << daemon_->log();
    client.join();
    lateClient.join();
    const std::string log = daemon_->log();
    EXPECT_NE(answer.output.find("status-code = successful-ok"), std::string::npos)
        << answer.output << answer.errors << log;
    EXPECT_EQ(late.output, "503\n") << late.errors << log;
    const auto withdrawn = log.find("IppServer removing all printer advertisements");
    EXPECT_NE(withdrawn, std::string::npos) << log;
    const auto saved = savedFiles();
    ASSERT_EQ(saved.size(), 1u) << log;
    EXPECT_TRUE(saved[0].filename().string().ends_with("-in flight.pdf")) << saved[0];
    EXPECT_EQ(fileContents(saved[0]).substr(0, 5), "%PDF-");
    EXPECT_NE(fileContents(saved[0]).find("%%EOF"), std::string::npos);
    EXPECT_TRUE(browseUntil({}).empty());
}

// A wake restarts the server while a job runs: the job keeps its connection and its client gets the
// answer (rather than a closed connection, after which it would send the job again), and a SIGTERM
// after the wake still waits for the job before the daemon ends.
TEST_F(DaemonTest, AJobRunningAcrossAWakeIsAnsweredAndSigtermWaitsForIt) {
    writeUsualCatalogue();
    const auto port = startDaemonWithSlowGray(5);
    ASSERT_TRUE(port);
    TestNetwork::Result answer;
    std::thread client([&] { answer = printGray(*port); });
    ASSERT_TRUE(daemon_->waitForLog("Formatting job for grayscale")) << daemon_->log();
    sendPrepareForSleep(true);
    sendPrepareForSleep(false);
    EXPECT_EQ(daemon_->waitForPort(30000, 2), port) << daemon_->log();
    ASSERT_EQ(kill(daemon_->pid(), SIGTERM), 0);
    EXPECT_EQ(daemon_->waitForExit(30000), 0) << daemon_->log();
    client.join();
    const std::string log = daemon_->log();
    EXPECT_NE(answer.output.find("status-code = successful-ok"), std::string::npos)
        << answer.output << answer.errors << log;
    EXPECT_EQ(daemon_->countInLog("Formatting job for grayscale"), 1u) << log;  // sent once
    const auto saved = savedFiles();
    ASSERT_EQ(saved.size(), 1u) << log;
    EXPECT_NE(fileContents(saved[0]).find("%%EOF"), std::string::npos);
}

// A slow job (a gray rendering of several seconds) holds no one else: while it runs, another client
// gets its Get-Printer-Attributes answered and its own job printed; a second job of the same client is
// told the printer is busy (server-error-busy) rather than waiting.
TEST_F(DaemonTest, ASlowJobHoldsNoOtherClient) {
    writeUsualCatalogue();
    const auto port = startDaemonWithSlowGray(6);
    ASSERT_TRUE(port);
    std::atomic<bool> slowDone{false};
    TestNetwork::Result slow;
    std::thread client([&] {
        slow = printGray(*port);
        slowDone = true;
    });
    ASSERT_TRUE(daemon_->waitForLog("Formatting job for grayscale")) << daemon_->log();
    const auto other =
        net_.run({"python3", "-c", kOtherClientScript, std::to_string(*port), pdf_, "127.0.0.2"}, 60);
    const bool otherWasFirst = !slowDone;
    const auto sameClient = print(*port, "/printers/Folder", pdf_);
    const bool sameClientWasFirst = !slowDone;
    client.join();
    EXPECT_EQ(other.output, "200\n200 0000\n") << other.errors << daemon_->log();
    EXPECT_TRUE(otherWasFirst) << daemon_->log();
    EXPECT_NE(sameClient.output.find("status-code = server-error-busy"), std::string::npos)
        << sameClient.output;
    EXPECT_TRUE(sameClientWasFirst);
    EXPECT_NE(slow.output.find("status-code = successful-ok"), std::string::npos) << slow.output;
    EXPECT_EQ(savedFiles().size(), 2u);
}

// Inside the test network: a slow gray Print-Job of the PDF argv[2] from each IPv6 address argv[4:]
// in turn (each on a connection of its own, a moment apart), then a plain Print-Job of it from the
// IPv4 peer argv[3]; prints the IPP status codes in hexadecimal, the gray jobs' sorted, then the plain
// job's ("none" when no answer came within 60 s).
const std::string kOneHostScript = std::string(kPostToFolder) + R"(
import sys, threading, time
port, pdf, other, sources = int(sys.argv[1]), open(sys.argv[2], "rb").read(), sys.argv[3], sys.argv[4:]
def attribute(tag, name, value):
    return bytes([tag]) + len(name).to_bytes(2, "big") + name + len(value).to_bytes(2, "big") + value
gray = (b"\x01\x01\x00\x02\x00\x00\x00\x01\x01" + attribute(0x47, b"attributes-charset", b"utf-8") +
        attribute(0x48, b"attributes-natural-language", b"en") + b"\x02" +
        attribute(0x44, b"output-mode", b"monochrome") + b"\x03" + pdf)
plain = b"\x01\x01\x00\x02\x00\x00\x00\x02\x03" + pdf
def ask(family, source, target, body, answers, index):
    answers[index] = ipp_status(post(family, source, target, port, body, 60).partition(b"\r\n\r\n")[2])
answers = ["none"] * (len(sources) + 1)
threads = []
for index, source in enumerate(sources):
    threads.append(threading.Thread(target=ask, args=(socket.AF_INET6, source, "::1", gray, answers, index)))
    threads[-1].start()
    time.sleep(0.3)
time.sleep(1)
ask(socket.AF_INET, other, "127.0.0.1", plain, answers, len(sources))
for thread in threads:
    thread.join()
print(" ".join(sorted(answers[:-1]) + answers[-1:]))
)";

// One host holds at most half of the job slots, whatever addresses of its IPv6 network it uses:
// four slow jobs from four addresses of one /64 get two slots and "busy" for the rest, and a client
// elsewhere is still served meanwhile.
TEST_F(DaemonTest, OneHostWithManyIpv6AddressesLeavesSlotsToOthers) {
    writeUsualCatalogue();
    const std::vector<std::string> addresses{"fd00:1:2:3::a", "fd00:1:2:3::b", "fd00:1:2:3::c",
                                             "fd00:1:2:3::d"};
    for (const auto& address : addresses) {
        const auto added = net_.run({"ip", "-6", "addr", "add", address + "/64", "dev", "lo", "nodad"});
        ASSERT_EQ(added.exitCode, 0) << added.errors;
    }
    const auto port = startDaemonWithSlowGray(10);
    ASSERT_TRUE(port);
    std::vector<std::string> command{"python3", "-c",       kOneHostScript, std::to_string(*port),
                                     pdf_,      "127.0.0.2"};
    command.insert(command.end(), addresses.begin(), addresses.end());
    const auto result = net_.run(command, 120);
    EXPECT_EQ(result.output, "0000 0000 0507 0507 0000\n") << result.errors << daemon_->log();
}

// A URF document: its file header, then per page a 32-byte header (8-bit gray, 300 dpi) and line
// groups of 256 white lines each.
std::string whiteUrf(int pages, std::uint32_t width, std::uint32_t height) {
    std::string urf = tavrin::test::urfHeader(static_cast<std::uint32_t>(pages));
    for (int i = 0; i < pages; ++i) {
        urf += tavrin::test::whiteUrfPage(width, height);
    }
    return urf;
}

// Inside the test network: sends argv[2] requests (GET, each answered 404 and logged) on one kept-alive
// connection, a hundred at a time, and prints how many replies came (each within 30 s).
const char* kManyRequestsScript = R"(
import socket, sys
port, count = int(sys.argv[1]), int(sys.argv[2])
s = socket.create_connection(("127.0.0.1", port), timeout=30)
request = b"GET /nowhere HTTP/1.1\r\nHost: x\r\n\r\n"
replies, data = 0, b""
try:
    while replies < count:
        batch = min(100, count - replies)
        s.sendall(request * batch)
        goal = replies + batch
        while replies < goal:
            chunk = s.recv(65536)
            if not chunk:
                raise OSError("closed")
            data += chunk
            replies += data.count(b"HTTP/1.1 404")
            data = data[data.rfind(b"HTTP/1.1 404") + 1:] if b"HTTP/1.1 404" in data else data[-16:]
except OSError:
    pass
print(replies)
)";

// With its standard error a pipe that nobody reads (a paused terminal, a reader that hung), the daemon
// goes on serving (many more log lines than any queue holds) and converting URF jobs (whose converter
// writes to standard error too), and ends promptly on SIGTERM; its log file keeps the lines.
TEST_F(DaemonTest, AStandardErrorNobodyReadsHoldsNeitherServingNorExit) {
    const std::string fifo = work_ + "/stderr";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    ::fcntl(reader, F_SETPIPE_SZ, 4096);  // full after a few lines
    daemon_->setOutputPath(fifo);
    writeUsualCatalogue();
    startDaemon();
    const std::string logFile = daemon_->home() + "/Library/Logs/tavrinProDaemon/tavrinProDaemon.log";
    const std::string portLine = "Caching suggested port for next restart of: ";
    std::string log;
    for (int i = 0; i < 300 && log.find("Adding path: /printers/Folder") == std::string::npos; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        log = fs::exists(logFile) ? fileContents(logFile) : "";
    }
    const auto at = log.find(portLine);
    ASSERT_NE(at, std::string::npos) << log;
    const int port = std::atoi(log.c_str() + at + portLine.size());

    const auto many = net_.run({"python3", "-c", kManyRequestsScript, std::to_string(port), "10000"}, 300);
    EXPECT_EQ(many.output, "10000\n") << many.errors;
    EXPECT_TRUE(printed(port, "/printers/Folder", pdf_));
    const std::string urf = work_ + "/pages.urf";  // the converter writes more than the pipe holds
    std::ofstream(urf, std::ios::binary) << whiteUrf(40, 40, 40);
    EXPECT_TRUE(printed(port, "/printers/Folder", urf));
    const auto asked = std::chrono::steady_clock::now();
    ASSERT_EQ(kill(daemon_->pid(), SIGTERM), 0);
    EXPECT_EQ(daemon_->waitForExit(20000), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(15));
    EXPECT_NE(fileContents(logFile).find("Received SIGTERM"), std::string::npos);
    ::close(reader);
}

// With a system log that takes nothing (a hung or restarting journal: its socket's queue full), the
// daemon goes on serving: three clients at once each have their Get-Printer-Attributes and Print-Job
// answered (the daemon writes console lines for each job), a catalogue change is followed, and SIGTERM
// ends the daemon promptly. Its log reaches that system log until the queue is full.
TEST_F(DaemonTest, ASystemLogThatTakesNothingHoldsNeitherClientsNorSigterm) {
    std::string why;
    if (!StalledSystemLog::canRun(&why)) {
        GTEST_SKIP() << why;
    }
    StalledSystemLog systemLog;
    ASSERT_TRUE(systemLog.ok());
    daemon_->setLauncher(systemLog.command({}));
    writeUsualCatalogue();
    ASSERT_TRUE(daemon_->start(net_, {{"CUPS_SERVER", cups_->serverSocket()},
                                      {"CUPS_SERVERROOT", cups_->folder() + "/conf"},
                                      {"TAVRIN_MAX_JOBS", "16"}}));  // three jobs at once are never busy
    const auto port = daemon_->waitForPort();
    ASSERT_TRUE(port) << daemon_->log();
    ASSERT_TRUE(daemon_->waitForLog("Adding path: /printers/Folder")) << daemon_->log();

    std::vector<TestNetwork::Result> answers(3);
    std::vector<std::thread> clients;
    for (std::size_t i = 0; i < answers.size(); ++i) {
        clients.emplace_back([&, i] {
            const std::string source = "127.0.0." + std::to_string(i + 2);
            answers[i] =
                net_.run({"python3", "-c", kOtherClientScript, std::to_string(*port), pdf_, source}, 60);
        });
    }
    for (auto& client : clients) {
        client.join();
    }
    for (const auto& answer : answers) {
        EXPECT_EQ(answer.output, "200\n200 0000\n") << answer.errors << daemon_->log();
    }
    EXPECT_EQ(savedFiles().size(), answers.size());

    writeCatalogue({{"Folder", shared(PrinterConfig::createSaveToFileWithName("Folder", savedFolder_))},
                    {"Second", shared(PrinterConfig::createSaveToFileWithName("Second", savedFolder_))}});
    EXPECT_TRUE(daemon_->waitForLog("Adding path: /printers/Second")) << daemon_->log();
    const auto asked = std::chrono::steady_clock::now();
    ASSERT_EQ(kill(daemon_->pid(), SIGTERM), 0);
    const auto exited = daemon_->waitForExit(10000);
    const auto took = std::chrono::steady_clock::now() - asked;
    std::cout << "[          ] the daemon ended "
              << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms after SIGTERM\n";
    EXPECT_EQ(exited, 0) << daemon_->log();
    const auto lines = systemLog.drain();
    ASSERT_FALSE(lines.empty());
    EXPECT_NE(lines[0].find(" tavrinProDaemon[" + std::to_string(daemon_->pid()) + "]: "), std::string::npos)
        << lines[0];
}

// A few bytes claiming billions of pixels, and a document over a limit set in the daemon's
// environment, are refused as too large before they are converted; the daemon goes on serving.
TEST_F(DaemonTest, UrfBeyondTheLimitsIsRefusedAsTooLarge) {
    writeUsualCatalogue();
    ASSERT_TRUE(daemon_->start(net_, {{"CUPS_SERVER", cups_->serverSocket()},
                                      {"CUPS_SERVERROOT", cups_->folder() + "/conf"},
                                      {"TAVRIN_URF_MAX_JOB_PIXELS", "4000"}}));
    const auto port = daemon_->waitForPort();
    ASSERT_TRUE(port);
    ASSERT_TRUE(daemon_->waitForLog("Adding path: /printers/Folder"));
    const std::string bomb = work_ + "/bomb.urf";
    const std::string threePages = work_ + "/three.urf";
    std::ofstream(bomb, std::ios::binary) << whiteUrf(10, 20000, 20000);  // under 2 KB
    std::ofstream(threePages, std::ios::binary) << whiteUrf(3, 40, 40);
    ASSERT_LT(fs::file_size(bomb), 2048u);

    for (const auto& [document, limit] : {std::pair{bomb, "Page too large, 20000x20000 pixels, the limit is"},
                                          std::pair{threePages, "Job too large, the limit is 4000 pixels"}}) {
        const auto result = print(*port, "/printers/Folder", document);
        EXPECT_NE(result.output.find("status-code = client-error-request-entity-too-large"),
                  std::string::npos)
            << result.output << result.errors;
        EXPECT_NE(
            result.output.find("status-message (textWithoutLanguage) = The URF document is too large: " +
                               std::string(limit)),
            std::string::npos)
            << result.output;
    }
    EXPECT_TRUE(daemon_->isRunning());
    EXPECT_TRUE(savedFiles().empty());
    std::ofstream(threePages, std::ios::binary) << whiteUrf(2, 40, 40);
    EXPECT_TRUE(printed(*port, "/printers/Folder", threePages));
    EXPECT_EQ(savedFiles().size(), 1u);
}

// Many connections from one peer that send a head and one body byte and then hold cannot lock out
// the others: the daemon takes all the descriptors it may have, a peer gets a share of them, and a
// connection past its share is closed at once (logged at most once a second).
TEST_F(DaemonTest, AConnectionFloodFromOnePeerLocksOutNoOne) {
    writeUsualCatalogue();
    startDaemon();
    const auto port = daemon_->waitForPort();
    ASSERT_TRUE(port);
    ASSERT_TRUE(daemon_->waitForLog("Adding path: /printers/Folder"));
    // The daemon raised its soft descriptor limit to the hard one when it started.
    std::ifstream limits("/proc/" + std::to_string(daemon_->pid()) + "/limits");
    std::string line;
    while (std::getline(limits, line) && !line.starts_with("Max open files")) {
    }
    std::istringstream fields(line.substr(std::string("Max open files").size()));
    std::string soft, hard;
    fields >> soft >> hard;
    EXPECT_EQ(soft, hard) << line;
    // A small descriptor limit, so that the flood would exhaust it.
    const struct rlimit files { 300, 300 };
    ASSERT_EQ(prlimit(daemon_->pid(), RLIMIT_NOFILE, &files, nullptr), 0);
    const auto result = net_.run({"python3", "-c", kCrowdScript, std::to_string(*port), "400",
                                  "POST /printers/Folder HTTP/1.1\r\nContent-Length: 1000\r\n\r\nx"},
                                 120);
    EXPECT_EQ(result.output, "HTTP/1.1 200 OK\n") << result.errors << daemon_->log();
    EXPECT_TRUE(daemon_->isRunning());
    const size_t reports = daemon_->countInLog("over the connection limits");
    EXPECT_GE(reports, 1u);
    EXPECT_LE(reports, 10u);  // hundreds closed, a line a second at most
}

// Under a 3 GiB address-space limit, eleven requests of a few bytes each announcing a body near the
// body limit once made the daemon reserve 256 MiB apiece and abort; now a body takes room only as its
// bytes arrive, and the daemon keeps serving.
TEST_F(DaemonTest, AnnouncedBodiesTakeNoMemoryUnderAnAddressSpaceLimit) {
    writeUsualCatalogue();
    startDaemon();
    const auto port = daemon_->waitForPort();
    ASSERT_TRUE(port);
    ASSERT_TRUE(daemon_->waitForLog("Adding path: /printers/Folder"));
    const struct rlimit space { 3ull << 30, 3ull << 30 };
    ASSERT_EQ(prlimit(daemon_->pid(), RLIMIT_AS, &space, nullptr), 0);
    const auto result = net_.run({"python3", "-c", kCrowdScript, std::to_string(*port), "11",
                                  "POST /printers/Folder HTTP/1.1\r\nContent-Length: 268435000\r\n\r\nx"},
                                 120);
    EXPECT_EQ(result.output, "HTTP/1.1 200 OK\n") << result.errors << daemon_->log();
    EXPECT_TRUE(daemon_->isRunning());
    EXPECT_TRUE(printed(*port, "/printers/Folder", pdf_));
}

// A short outage of cupsd (a restart, an upgrade) is not the disappearance of every queue: the CUPS
// printers stay advertised through it, while a queue that really goes is still withdrawn.
TEST_F(DaemonTest, CupsOutageKeepsTheLastKnownQueues) {
    ASSERT_TRUE(startServingTheUsualCatalogue());

    cups_->pause();
    // CUPS's configuration folder changes while the scheduler is away, as during an upgrade.
    std::ofstream(cups_->folder() + "/conf/outage") << "x";
    ASSERT_TRUE(daemon_->waitForLog("CUPS cannot be reached")) << daemon_->log();
    EXPECT_EQ(namesOf(browseUntil({"Laser" + kEllipsis, "Folder"})),
              (std::set<std::string>{"Laser" + kEllipsis, "Folder"}));
    EXPECT_EQ(daemon_->countInLog("removing printer per printer monitor"), 0u) << daemon_->log();

    ASSERT_TRUE(cups_->resume()) << cups_->errorLog();
    ASSERT_EQ(cups_->runTool({"lpadmin", "-x", "Laser"}), 0);
    EXPECT_EQ(namesOf(browseUntil({"Folder"})), (std::set<std::string>{"Folder"})) << daemon_->log();
}

// A scheduler that stops answering (hung or overloaded; stopped with SIGSTOP here) holds only the jobs
// for its own queues, and those only for the CUPS time-out: a catalogue change meanwhile (a printer
// added, a copy of the CUPS queue added) leaves the save-to-folder printer served and serves the new
// one, a job to the CUPS printer gets an IPP error once the time-out has passed, and SIGTERM ends the
// daemon as soon as that job has had its answer.
TEST_F(DaemonTest, SilentCupsHoldsNeitherTheOtherPrintersNorSigterm) {
    ASSERT_TRUE(cups_->addQueue("Laser"));
    writeUsualCatalogue();
    ASSERT_TRUE(daemon_->start(net_, {{"CUPS_SERVER", cups_->serverSocket()},
                                      {"CUPS_SERVERROOT", cups_->folder() + "/conf"},
                                      {"TAVRIN_CUPS_TIMEOUT", "3"}}));
    const auto port = daemon_->waitForPort();
    ASSERT_TRUE(port);
    ASSERT_TRUE(daemon_->waitForLog("Adding path: /printers/Laser")) << daemon_->log();
    ASSERT_TRUE(daemon_->waitForLog("Adding path: /printers/Folder")) << daemon_->log();

    ASSERT_TRUE(cups_->freeze());
    struct Thaw {
        TestCups& cups;
        ~Thaw() { cups.thaw(); }
    } thaw{*cups_};
    writeCatalogue({{"Laser", shared(PrinterConfig::createLocalPrinterWithName("Laser", "Laser"))},
                    {"Copy", shared(PrinterConfig::createCopyPrinterWithName("Copy", "Laser"))},
                    {"Folder", shared(PrinterConfig::createSaveToFileWithName("Folder", savedFolder_))},
                    {"Second", shared(PrinterConfig::createSaveToFileWithName("Second", savedFolder_))}});
    ASSERT_TRUE(daemon_->waitForLog("printer file (printers) was updated")) << daemon_->log();
    EXPECT_TRUE(printed(*port, "/printers/Folder", pdf_));
    EXPECT_TRUE(daemon_->waitForLog("Adding path: /printers/Second")) << daemon_->log();
    EXPECT_TRUE(printed(*port, "/printers/Second", pdf_));

    const auto sent = std::chrono::steady_clock::now();
    std::atomic<bool> answered{false};
    TestNetwork::Result cupsJob;
    std::thread client([&] {
        cupsJob = print(*port, "/printers/Laser", pdf_);
        answered = true;
    });
    // No assertion may leave while the client runs.
    EXPECT_TRUE(daemon_->waitForLog("IppLocalDestination:submitJob")) << daemon_->log();
    EXPECT_EQ(kill(daemon_->pid(), SIGTERM), 0);
    const auto exited = daemon_->waitForExit(20000);
    const auto took = std::chrono::steady_clock::now() - sent;
    client.join();
    std::cout << "[          ] the CUPS job was answered and the daemon ended after "
              << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms\n";
    EXPECT_EQ(exited, 0) << daemon_->log();
    EXPECT_TRUE(answered);
    EXPECT_NE(cupsJob.output.find("status-code = server-error-device-error"), std::string::npos)
        << cupsJob.output << cupsJob.errors << daemon_->log();
    EXPECT_GE(took, std::chrono::seconds(3));  // the job waited for CUPS as long as the time-out says
}

// Events that change nothing change nothing: while the catalogue is written again unchanged, as the
// configuration application writes it, and both files are touched, no advertisement is withdrawn, no
// request meets a missing printer and the daemon runs on. A real change afterwards is still followed
// (the file replaced fifty times is still watched).
TEST_F(DaemonTest, RewritesAndTouchesWithoutAChangeChangeNothing) {
    const auto port = startServingTheUsualCatalogue();
    ASSERT_TRUE(port);
    const size_t withdrawals = daemon_->countInLog("IppServer removing all printer advertisements");
    std::ofstream(work_ + "/validate.ipp", std::ios::binary)
        << std::string("\x01\x01\x00\x04\x00\x00\x00\x01\x03", 9);
    auto touch = [](const std::string& path) {
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NONBLOCK, 0644);
        ASSERT_GE(fd, 0) << path;
        ::futimens(fd, nullptr);
        ::close(fd);
    };

    std::thread writer([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));  // the browser has listed them
        for (int round = 0; round < 50; ++round) {
            writeUsualCatalogue();
            touch(daemon_->printersPath());
            touch(daemon_->preferencesPath());
            std::this_thread::sleep_for(std::chrono::milliseconds(60));
        }
    });
    TestNetwork::Result answers;
    std::thread client([&] {
        answers = net_.run({"sh", "-c",
                            "for i in $(seq 150); do curl -s -o /dev/null -w '%{http_code}\\n' "
                            "--data-binary @" +
                                work_ + "/validate.ipp http://127.0.0.1:" + std::to_string(*port) +
                                "/printers/Folder; sleep 0.03; done"},
                           60);
    });
    const auto browsed = net_.run({"timeout", "10", "avahi-browse", "-pk", "_ipp._tcp"}, 30);
    writer.join();
    client.join();

    size_t added = 0, removed = 0;
    std::istringstream lines(browsed.output);
    for (std::string line; std::getline(lines, line);) {
        added += line.starts_with("+;") ? 1 : 0;
        removed += line.starts_with("-;") ? 1 : 0;
    }
    EXPECT_GE(added, 2u) << browsed.output << browsed.errors;
    EXPECT_EQ(removed, 0u) << browsed.output;
    std::map<std::string, int> statuses;
    std::istringstream codes(answers.output);
    for (std::string code; std::getline(codes, code);) {
        ++statuses[code];
    }
    EXPECT_EQ(statuses, (std::map<std::string, int>{{"200", 150}}));
    EXPECT_EQ(daemon_->countInLog("IppServer removing all printer advertisements"), withdrawals);
    EXPECT_TRUE(daemon_->isRunning()) << daemon_->log();

    writeUsualCatalogue(/*folderShared=*/false);
    EXPECT_EQ(namesOf(browseUntil({"Laser" + kEllipsis})), (std::set<std::string>{"Laser" + kEllipsis}));
}

// A catalogue rewritten in place, as an editor or a script writes it (emptied, a pause, cut short, then
// written whole), is seen half-way by the daemon's watch but never taken in half-way: no printer is
// withdrawn or announced again, and a real change afterwards is still followed.
TEST_F(DaemonTest, InPlaceRewritesSeenHalfWayWithdrawAndAddNothing) {
    const auto port = startServingTheUsualCatalogue();
    ASSERT_TRUE(port);
    const std::string path = daemon_->printersPath();
    const std::string whole = fileContents(path);
    ASSERT_FALSE(whole.empty());
    const size_t removals = daemon_->countInLog("IppServer: removing destination:");
    const size_t additions = daemon_->countInLog("IppServer: adding destination:");

    std::thread writer([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));  // the browser has listed them
        for (int round = 0; round < 8; ++round) {
            std::ofstream(path, std::ios::trunc).flush();
            std::this_thread::sleep_for(std::chrono::milliseconds(150));
            std::ofstream(path, std::ios::trunc) << whole.substr(0, whole.size() / 2);
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            std::ofstream(path, std::ios::trunc) << whole;
            std::this_thread::sleep_for(std::chrono::milliseconds(400));
        }
    });
    const auto browsed = net_.run({"timeout", "10", "avahi-browse", "-pk", "_ipp._tcp"}, 30);
    writer.join();

    std::map<std::string, int> announced;
    size_t removed = 0;
    std::istringstream lines(browsed.output);
    for (std::string line; std::getline(lines, line);) {
        announced[line] += line.starts_with("+;") ? 1 : 0;
        removed += line.starts_with("-;") ? 1 : 0;
    }
    EXPECT_EQ(removed, 0u) << browsed.output;
    for (const auto& [line, times] : announced) {
        EXPECT_LE(times, 1) << line;
    }
    EXPECT_EQ(daemon_->countInLog("IppServer: removing destination:"), removals) << daemon_->log();
    EXPECT_EQ(daemon_->countInLog("IppServer: adding destination:"), additions) << daemon_->log();
    EXPECT_TRUE(printed(*port, "/printers/Folder", pdf_));

    writeUsualCatalogue(/*folderShared=*/false);
    EXPECT_EQ(namesOf(browseUntil({"Laser" + kEllipsis})), (std::set<std::string>{"Laser" + kEllipsis}));
}

}  // namespace
