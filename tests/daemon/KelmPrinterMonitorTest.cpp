/*
 * Tests a printer monitor that keeps a snapshot of queue names, lists them again through a
 * function it is given whenever the watched CUPS configuration folder or its ppd subfolder
 * changes, and tells a delegate which names came and went. The fixture supplies that function, so
 * each test decides the queues (or CUPS being unreachable) and counts how often they were listed.
 * cupsAnswers copies cupsd's way of replacing printers.conf and then runs the shared main loop
 * until a new listing has happened. The last test does the same against a real cupsd driven with
 * lpadmin.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>

#include "common/KelmPrinterMonitor.h"
#include "platform/loop/MainLoop.h"

namespace fs = std::filesystem;
using tavrin::KelmPrinterMonitor;
using tavrin::platform::MainLoop;

namespace {

// Records each callback as "+name" or "-name", together with the list the monitor showed at that
// moment, so a test can check both the order of reports and that the new snapshot is already in
// place when the delegate hears.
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
        // The lister counts its calls and returns queues_; std::nullopt stands for a CUPS that
        // cannot be reached. The first test expects {"A","B"} without the loop having run, so the
        // monitor lists once during create().
        monitor_ = KelmPrinterMonitor::create(dir_, [this] {
            ++listings_;
            return queues_;
        });
        reports_ = std::make_shared<Reports>();
        // The delegate is set after the first listing, so that listing reaches nobody.
        monitor_->setDelegate(reports_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    // What cupsd does when a queue comes or goes: a PPD made or deleted, printers.conf renamed into place.
    void cupsChanges(std::vector<std::string> queues) { cupsAnswers(std::move(queues)); }
    void cupsAnswers(std::optional<std::vector<std::string>> queues) {
        queues_ = std::move(queues);
        const int before = listings_;
        // The content is written under a side name and renamed onto printers.conf, so the watcher
        // sees one replacement of the whole file rather than a partial write.
        std::ofstream(dir_ / "printers.conf.N") << "changed";
        fs::rename(dir_ / "printers.conf.N", dir_ / "printers.conf");
        // Fails the test if no new listing happens within 5000 ms.
        ASSERT_TRUE(MainLoop::shared().runUntil([&] { return listings_ > before; }, 5000));
        // The predicate is never true, so this only runs the loop for 50 ms.
        MainLoop::shared().runUntil([] { return false; }, 50);  // let any further event of this change in
    }

    fs::path dir_;
    // The first snapshot every test starts from.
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
    // Old {A,B} and new {C,A,D} give the additions in the new list's order, C then D, and only
    // after them the removal of B.
    EXPECT_EQ(reports_->lines, (std::vector<std::string>{"+C", "+D", "-B"}));
    for (const auto& seen : reports_->snapshotsSeen) {
        EXPECT_EQ(seen, (std::vector<std::string>{"C", "A", "D"}));
    }
}

// CUPS that cannot be reached (restarting) has not lost its queues: the last snapshot stands and
// nothing is reported; a queue gone once CUPS answers again is reported.
TEST_F(KelmPrinterMonitorTest, UnreachableCupsKeepsTheLastQueues) {
    EXPECT_TRUE(monitor_->queuesKnown());
    // The monitor keeps {A,B} and reports nothing; B's removal is reported only once CUPS answers
    // again without it.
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
    // Two calls schedule two tasks; the test expects both to report, each with whatever list is
    // current when it runs.
    monitor_->start();
    EXPECT_TRUE(reports_->lines.empty());  // nothing before the loop runs the task
    queues_ = {"Z"};
    monitor_->updatePrinterList();  // reports +Z -A -B now; the scheduled tasks see {"Z"}
    reports_->lines.clear();
    ASSERT_TRUE(MainLoop::shared().runUntil([&] { return reports_->lines.size() == 2; }, 5000));
    // Each task reports only +Z: the list is already {"Z"} by then.
    EXPECT_EQ(reports_->lines, (std::vector<std::string>{"+Z", "+Z"}));
}

TEST_F(KelmPrinterMonitorTest, NoQueuesMeansAnEmptyListAndStartReportsNothing) {
    queues_ = std::vector<std::string>{};
    monitor_->updatePrinterList();
    reports_->lines.clear();
    EXPECT_TRUE(monitor_->discoveredPrinterList().empty());
    monitor_->start();
    // With an empty list, the tasks scheduled by start() report nothing.
    MainLoop::shared().runUntil([] { return false; }, 50);
    EXPECT_TRUE(reports_->lines.empty());
}

TEST_F(KelmPrinterMonitorTest, ReleasedDelegateGetsNothingButSnapshotMovesOn) {
    // Only the test's own pointer is dropped. The test expects the change to be handled without
    // reaching a delegate, and the snapshot still to be replaced.
    reports_.reset();
    cupsChanges({"X"});
    EXPECT_EQ(monitor_->discoveredPrinterList(), (std::vector<std::string>{"X"}));
}

}  // namespace

// Against a real scheduler: queues made and deleted with lpadmin are heard without polling.
#include "tests/support/TestCups.h"

namespace {

TEST(KelmPrinterMonitorWithCups, HearsQueuesAddedAndDeletedWithLpadmin) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "a private cupsd needs root";
    }
    tavrin::test::TestCups cups;
    ASSERT_TRUE(cups.isRunning()) << cups.errorLog();
    ASSERT_TRUE(cups.addQueue("First"));
    // CUPS_SERVERROOT is set before create(), which gets no folder here and is expected to watch
    // this private configuration.
    setenv("CUPS_SERVERROOT", (cups.folder() + "/conf").c_str(), 1);
    auto monitor = KelmPrinterMonitor::create();
    EXPECT_EQ(monitor->discoveredPrinterList(), (std::vector<std::string>{"First"}));
    auto reports = std::make_shared<Reports>();
    monitor->setDelegate(reports);

    ASSERT_TRUE(cups.addQueue("Second"));
    // Each change must arrive within 10 s through file events alone.
    ASSERT_TRUE(MainLoop::shared().runUntil([&] { return reports->lines.size() == 1; }, 10000));
    ASSERT_TRUE(cups.removeQueue("First"));
    ASSERT_TRUE(MainLoop::shared().runUntil([&] { return reports->lines.size() == 2; }, 10000));
    EXPECT_EQ(reports->lines, (std::vector<std::string>{"+Second", "-First"}));
}

}  // namespace
