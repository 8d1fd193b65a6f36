#include <cups/cups.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>

#include "common/KelmPrinterMonitor.h"
#include "platform/loop/MainLoop.h"
#include "tests/support/TestCups.h"

namespace fs = std::filesystem;
using tavrin::KelmPrinterMonitor;
using tavrin::platform::MainLoop;

namespace {

struct Reports : tavrin::KelmPrinterMonitorDelegate {
    std::vector<std::string> lines;
    std::vector<std::vector<std::string>> snapshotsSeen;
    void printerMonitorDidAddPrinterWithName(KelmPrinterMonitor& m, const std::string& name) override {
        lines.push_back("+" + name);
        snapshotsSeen.push_back(m.discoveredPrinterList());
    }
    void printerMonitorDidRemovePrinterWithName(KelmPrinterMonitor& m, const std::string& name) override {
        lines.push_back("-" + name);
        snapshotsSeen.push_back(m.discoveredPrinterList());
    }
};

// A CUPS configuration folder and a queue list the test controls.
class KelmPrinterMonitorTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/printermonitor-XXXXXX";
        dir_ = mkdtemp(pattern);
        fs::create_directory(dir_ / "ppd");
        monitor_ = KelmPrinterMonitor::create(dir_, [this] {
            ++listings_;
            return queues_;
        });
        reports_ = std::make_shared<Reports>();
        monitor_->setDelegate(reports_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    // What cupsd does when a queue comes or goes: a PPD made or deleted, printers.conf renamed into place.
    void cupsChanges(std::vector<std::string> queues) { cupsAnswers(std::move(queues)); }
    void cupsAnswers(std::optional<std::vector<std::string>> queues) {
        queues_ = std::move(queues);
        const int before = listings_;
        std::ofstream(dir_ / "printers.conf.N") << "changed";
        fs::rename(dir_ / "printers.conf.N", dir_ / "printers.conf");
        ASSERT_TRUE(MainLoop::shared().runUntil([&] { return listings_ > before; }, 5000));
        MainLoop::shared().runUntil([] { return false; }, 50);  // let any further event of this change in
    }

    fs::path dir_;
    std::optional<std::vector<std::string>> queues_ = std::vector<std::string>{"A", "B"};
    int listings_ = 0;
    std::shared_ptr<KelmPrinterMonitor> monitor_;
    std::shared_ptr<Reports> reports_;
};

TEST_F(KelmPrinterMonitorTest, FirstSnapshotIsKeptButReportedToNobody) {
    EXPECT_EQ(monitor_->discoveredPrinterList(), (std::vector<std::string>{"A", "B"}));
    MainLoop::shared().runUntil([] { return false; }, 50);
    EXPECT_TRUE(reports_->lines.empty());
}

TEST_F(KelmPrinterMonitorTest, ChangeReportsAdditionsInOrderBeforeRemovals) {
    cupsChanges({"C", "A", "D"});
    EXPECT_EQ(reports_->lines, (std::vector<std::string>{"+C", "+D", "-B"}));
    for (const auto& seen : reports_->snapshotsSeen) {
        EXPECT_EQ(seen, (std::vector<std::string>{"C", "A", "D"}));
    }
}

// CUPS that cannot be reached (restarting) has not lost its queues: the last snapshot stands and
// nothing is reported; a queue gone once CUPS answers again is reported.
TEST_F(KelmPrinterMonitorTest, UnreachableCupsKeepsTheLastQueues) {
    EXPECT_TRUE(monitor_->queuesKnown());
    cupsAnswers(std::nullopt);
    EXPECT_TRUE(reports_->lines.empty());
    EXPECT_EQ(monitor_->discoveredPrinterList(), (std::vector<std::string>{"A", "B"}));
    cupsChanges(std::vector<std::string>{"A"});
    EXPECT_EQ(reports_->lines, (std::vector<std::string>{"-B"}));
}

TEST_F(KelmPrinterMonitorTest, RenamedQueueIsAnAdditionThenARemoval) {
    cupsChanges({"A", "B2"});
    EXPECT_EQ(reports_->lines, (std::vector<std::string>{"+B2", "-B"}));
}

TEST_F(KelmPrinterMonitorTest, ChangeOfNothingReportsNothing) {
    cupsChanges({"A", "B"});
    EXPECT_TRUE(reports_->lines.empty());
}

TEST_F(KelmPrinterMonitorTest, PpdFolderChangesAreHeardToo) {
    queues_ = {"A"};
    fs::remove(dir_ / "ppd" / "B.ppd");
    std::ofstream(dir_ / "ppd" / "C.ppd") << "*PPD-Adobe";
    queues_ = {"A", "C"};
    ASSERT_TRUE(MainLoop::shared().runUntil([&] { return !reports_->lines.empty(); }, 5000));
    MainLoop::shared().runUntil([] { return false; }, 50);
    EXPECT_EQ(reports_->lines, (std::vector<std::string>{"+C", "-B"}));
}

TEST_F(KelmPrinterMonitorTest, StartReportsLaterOnTheLoopWhateverTheListIsThen) {
    monitor_->start();
    monitor_->start();
    EXPECT_TRUE(reports_->lines.empty());  // nothing before the loop runs the task
    queues_ = {"Z"};
    monitor_->updatePrinterList();  // reports +Z -A -B now; the scheduled tasks see {"Z"}
    reports_->lines.clear();
    ASSERT_TRUE(MainLoop::shared().runUntil([&] { return reports_->lines.size() == 2; }, 5000));
    EXPECT_EQ(reports_->lines, (std::vector<std::string>{"+Z", "+Z"}));
}

TEST_F(KelmPrinterMonitorTest, NoQueuesMeansAnEmptyListAndStartReportsNothing) {
    queues_ = std::vector<std::string>{};
    monitor_->updatePrinterList();
    reports_->lines.clear();
    EXPECT_TRUE(monitor_->discoveredPrinterList().empty());
    monitor_->start();
    MainLoop::shared().runUntil([] { return false; }, 50);
    EXPECT_TRUE(reports_->lines.empty());
}

TEST_F(KelmPrinterMonitorTest, ReleasedDelegateGetsNothingButSnapshotMovesOn) {
    reports_.reset();
    cupsChanges({"X"});
    EXPECT_EQ(monitor_->discoveredPrinterList(), (std::vector<std::string>{"X"}));
}

}  // namespace

// Against a real scheduler: queues made and deleted with lpadmin are heard without polling the queue list.
namespace {

class KelmPrinterMonitorWithCups : public ::testing::Test {
protected:
    void SetUp() override {
        if (geteuid() != 0) {
            GTEST_SKIP() << "a private cupsd needs root";
        }
        cups_ = std::make_unique<tavrin::test::TestCups>();
        ASSERT_TRUE(cups_->isRunning()) << cups_->errorLog();
        ASSERT_TRUE(cups_->addQueue("First"));
        setenv("CUPS_SERVERROOT", (cups_->folder() + "/conf").c_str(), 1);
        monitor_ = KelmPrinterMonitor::create();
        reports_ = std::make_shared<Reports>();
        monitor_->setDelegate(reports_);
    }
    void TearDown() override {
        monitor_.reset();
        cups_.reset();
        unsetenv("CUPS_SERVERROOT");
    }

    // Makes a change with `lpadmin` and runs the main loop until the monitor reports `line`: whether it
    // came within timeoutMs of the command's start.
    bool reportedWithin(const std::vector<std::string>& lpadmin, const std::string& line, int timeoutMs) {
        const auto start = std::chrono::steady_clock::now();
        if (cups_->runTool(lpadmin) != 0) {
            ADD_FAILURE() << "lpadmin failed";
            return false;
        }
        const int left = timeoutMs - static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                          std::chrono::steady_clock::now() - start)
                                                          .count());
        auto reported = [&] {
            return std::find(reports_->lines.begin(), reports_->lines.end(), line) != reports_->lines.end();
        };
        const bool inTime = MainLoop::shared().runUntil(reported, std::max(left, 0));
        const auto took =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
        std::cout << "[          ] " << line << (inTime ? " reported after " : " not reported in ")
                  << took.count() << " ms\n";
        return inTime;
    }

    bool followsEvents(int timeoutMs = 20000) {
        return MainLoop::shared().runUntil([&] { return monitor_->followsSchedulerEvents(); }, timeoutMs);
    }

    // The subscriptions cupsd holds for anyone.
    static int subscriptionCount() {
        ipp_t* request = ippNewRequest(IPP_OP_GET_SUBSCRIPTIONS);
        ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, "ipp://localhost/");
        ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, cupsUser());
        ippAddBoolean(request, IPP_TAG_OPERATION, "my-subscriptions", 0);
        ipp_t* response = cupsDoRequest(CUPS_HTTP_DEFAULT, request, "/");
        int count = 0;
        for (ipp_attribute_t* attr = ippFindAttribute(response, "notify-subscription-id", IPP_TAG_INTEGER);
             attr != nullptr;
             attr = ippFindNextAttribute(response, "notify-subscription-id", IPP_TAG_INTEGER)) {
            ++count;
        }
        ippDelete(response);
        return count;
    }

    std::unique_ptr<tavrin::test::TestCups> cups_;
    std::shared_ptr<KelmPrinterMonitor> monitor_;
    std::shared_ptr<Reports> reports_;
};

TEST_F(KelmPrinterMonitorWithCups, HearsQueuesAddedAndDeletedWithLpadmin) {
    EXPECT_EQ(monitor_->discoveredPrinterList(), (std::vector<std::string>{"First"}));
    ASSERT_TRUE(cups_->addQueue("Second"));
    ASSERT_TRUE(MainLoop::shared().runUntil([&] { return reports_->lines.size() == 1; }, 10000));
    ASSERT_TRUE(cups_->removeQueue("First"));
    ASSERT_TRUE(MainLoop::shared().runUntil([&] { return reports_->lines.size() == 2; }, 10000));
    EXPECT_EQ(reports_->lines, (std::vector<std::string>{"+Second", "-First"}));
}

// A queue without a PPD changes no file that cupsd writes at once (it saves printers.conf lazily): it is
// heard from cupsd's own events, within two seconds whichever way it goes.
TEST_F(KelmPrinterMonitorWithCups, RawQueueAddedOrDeletedIsHeardWithinTwoSeconds) {
    ASSERT_TRUE(followsEvents());
    MainLoop::shared().runUntil([] { return false; }, 50);  // the look taken once subscribed
    EXPECT_TRUE(reportedWithin({"lpadmin", "-p", "Raw", "-v", "file:///dev/null", "-E"}, "+Raw", 2000));
    EXPECT_TRUE(reportedWithin({"lpadmin", "-x", "Raw"}, "-Raw", 2000));
    EXPECT_EQ(reports_->lines, (std::vector<std::string>{"+Raw", "-Raw"}));
}

// cupsd restarted (an upgrade) drops the connection: the monitor subscribes anew and hears the next
// change as quickly as before.
TEST_F(KelmPrinterMonitorWithCups, FollowsCupsAgainAfterARestart) {
    ASSERT_TRUE(followsEvents());
    cups_->pause();
    ASSERT_TRUE(MainLoop::shared().runUntil([&] { return !monitor_->followsSchedulerEvents(); }, 10000));
    ASSERT_TRUE(cups_->resume()) << cups_->errorLog();
    ASSERT_TRUE(followsEvents());
    MainLoop::shared().runUntil([] { return false; }, 50);
    EXPECT_TRUE(reportedWithin({"lpadmin", "-p", "Later", "-v", "file:///dev/null", "-E"}, "+Later", 2000));
}

// Neither a monitor that goes nor a process that ends at once (the programs' exit path) leaves a
// subscription in cupsd.
TEST_F(KelmPrinterMonitorWithCups, LeavesNoSubscriptionBehind) {
    ASSERT_TRUE(followsEvents());
    EXPECT_EQ(subscriptionCount(), 1);
    monitor_.reset();
    EXPECT_EQ(subscriptionCount(), 0);

    monitor_ = KelmPrinterMonitor::create();
    ASSERT_TRUE(followsEvents());
    EXPECT_EQ(subscriptionCount(), 1);
    KelmPrinterMonitor::stopFollowingSchedulerEvents();
    EXPECT_FALSE(monitor_->followsSchedulerEvents());
    EXPECT_EQ(subscriptionCount(), 0);
}

}  // namespace
