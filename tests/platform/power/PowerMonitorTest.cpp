#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "platform/loop/MainLoop.h"
#include "platform/power/PowerMonitor.h"
#include "tests/support/PrivateBus.h"
#include "tests/support/TestLogind.h"
#include "tests/support/Wait.h"

using tavrin::platform::MainLoop;
using tavrin::platform::PowerMonitor;
using Event = PowerMonitor::Event;
using tavrin::test::TestLogind;

namespace tavrin::platform {
void PrintTo(PowerMonitor::Event event, std::ostream* out) {
    *out << PowerMonitor::nameOf(event);
}
}  // namespace tavrin::platform

namespace {

// A private message bus standing in for the system bus.
class PowerMonitorTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/power-XXXXXX";
        dir_ = mkdtemp(pattern);
        ASSERT_TRUE(bus_.start(dir_));
        address_ = bus_.address();
        setenv("DBUS_SYSTEM_BUS_ADDRESS", address_.c_str(), 1);
    }
    void TearDown() override {
        bus_.stop();
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }

    // Starts `monitor` recording into events_; answers its status.
    PowerMonitor::Status start(PowerMonitor& monitor) {
        return monitor.start([this](Event e) {
            onMain_ = onMain_ && MainLoop::shared().isMainThread();
            events_.push_back(e);
        });
    }
    // The monitor's connection: the one of this process that is none of `peers`.
    static std::string monitorName(const std::vector<TestLogind*>& peers) {
        auto names = peers.front()->connections(getpid());
        for (TestLogind* peer : peers) {
            std::erase(names, peer->uniqueName());
        }
        EXPECT_EQ(names.size(), 1u);
        return names.empty() ? std::string() : names.front();
    }
    // Runs what the monitor has handed to the main loop so far.
    static void settle() {
        auto reached = std::make_shared<bool>(false);
        MainLoop::shared().post([reached] { *reached = true; });
        ASSERT_TRUE(MainLoop::shared().runUntil([&] { return *reached; }, 10000));
    }
    long count(Event event) const { return std::count(events_.begin(), events_.end(), event); }

    std::string dir_;
    std::string address_;
    tavrin::test::PrivateBus bus_;
    std::vector<Event> events_;
    bool onMain_ = true;
};

TEST_F(PowerMonitorTest, LogindsSleepAndWakeReachTheMainLoop) {
    TestLogind logind(address_);
    ASSERT_TRUE(logind.ownsName());
    PowerMonitor monitor;
    EXPECT_EQ(start(monitor), PowerMonitor::Status::following);
    logind.prepareForSleep(true);
    logind.prepareForSleep(false);
    ASSERT_TRUE(MainLoop::shared().runUntil([&] { return events_.size() == 2; }, 10000));
    EXPECT_EQ(events_, (std::vector{Event::willSleep, Event::didWake}));
    EXPECT_TRUE(onMain_);
}

// Any local user can send a signal on the system bus, broadcast or to the monitor's connection alone,
// and may claim in the bus's own words that it owns logind's name: none of it counts. Logind itself
// comes after the monitor, and later restarts on another connection.
TEST_F(PowerMonitorTest, OnlyTheConnectionThatOwnsLogindsNameIsHeard) {
    TestLogind logind(address_, TestLogind::Name::notTaken);
    TestLogind forger(address_, TestLogind::Name::notTaken);
    ASSERT_TRUE(logind.isConnected() && forger.isConnected());
    PowerMonitor monitor(std::chrono::milliseconds(0));
    ASSERT_EQ(start(monitor), PowerMonitor::Status::followingWithoutLogind);
    const std::string target = monitorName({&logind, &forger});
    ASSERT_FALSE(target.empty());

    forger.prepareForSleep(true);  // nobody owns the name yet
    forger.reachedBy(target);
    settle();
    EXPECT_TRUE(events_.empty());

    ASSERT_TRUE(logind.takeName());
    logind.prepareForSleep(true);
    logind.reachedBy(target);
    settle();
    ASSERT_EQ(events_, std::vector{Event::willSleep});

    // While asleep a forged wake or sleep would each add an event.
    const struct {
        const char* what;
        std::function<void()> forge;
    } forgeries[] = {
        {"broadcast",
         [&] {
             forger.prepareForSleep(false);
             forger.prepareForSleep(true);
         }},
        {"sent to the monitor",
         [&] {
             forger.prepareForSleep(false, target);
             forger.prepareForSleep(true, target);
         }},
        {"after a forged owner change, broadcast",
         [&] {
             forger.claimNameOwnerChange();
             forger.prepareForSleep(false);
             forger.prepareForSleep(true);
         }},
        {"after a forged owner change sent to the monitor",
         [&] {
             forger.claimNameOwnerChange(target);
             forger.prepareForSleep(false, target);
             forger.prepareForSleep(true, target);
         }},
    };
    for (const auto& forgery : forgeries) {
        forgery.forge();
        forger.reachedBy(target);
        settle();
        EXPECT_EQ(events_, std::vector{Event::willSleep}) << forgery.what;
    }

    logind.prepareForSleep(false);
    logind.reachedBy(target);
    settle();
    EXPECT_EQ(events_, (std::vector{Event::willSleep, Event::didWake}));

    // Logind restarts: its former connection is nobody now.
    ASSERT_TRUE(logind.releaseName());
    TestLogind restarted(address_);
    ASSERT_TRUE(restarted.ownsName());
    logind.prepareForSleep(true);
    logind.reachedBy(target);
    restarted.prepareForSleep(true);
    restarted.prepareForSleep(false);
    restarted.reachedBy(target);
    settle();
    EXPECT_EQ(events_, (std::vector{Event::willSleep, Event::didWake, Event::willSleep, Event::didWake}));
    EXPECT_TRUE(onMain_);
}

// A wake counts only after a sleep: none before the first sleep, none after another wake.
TEST_F(PowerMonitorTest, WakeWithoutSleepBeforeItIsDropped) {
    TestLogind logind(address_);
    ASSERT_TRUE(logind.ownsName());
    PowerMonitor monitor(std::chrono::milliseconds(0));
    ASSERT_EQ(start(monitor), PowerMonitor::Status::following);
    const std::string target = monitorName({&logind});
    for (bool sleeping : {false, false, true, true, false, false}) {
        logind.prepareForSleep(sleeping);
    }
    logind.reachedBy(target);
    settle();
    EXPECT_EQ(events_, (std::vector{Event::willSleep, Event::willSleep, Event::didWake}));
}

// Every sleep of a burst is told; its wakes at most once per interval, and the last one is never lost:
// it comes once the interval after the wake before it ended. Counted against the time the burst took.
TEST_F(PowerMonitorTest, BurstOfSleepsAndWakesWakesAtABoundedRateWithoutLosingTheLast) {
    constexpr auto interval = std::chrono::milliseconds(500);
    constexpr int pairs = 40;
    TestLogind logind(address_);
    ASSERT_TRUE(logind.ownsName());
    PowerMonitor monitor(interval);
    ASSERT_EQ(start(monitor), PowerMonitor::Status::following);
    const auto began = std::chrono::steady_clock::now();
    for (int i = 0; i < pairs; ++i) {
        logind.prepareForSleep(true);
        logind.prepareForSleep(false);
    }
    ASSERT_TRUE(MainLoop::shared().runUntil(
        [&] {
            return count(Event::willSleep) == pairs && !events_.empty() && events_.back() == Event::didWake;
        },
        30000));
    const auto elapsed = std::chrono::steady_clock::now() - began;
    EXPECT_LE(count(Event::didWake), 1 + elapsed / interval)
        << "in " << std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count() << " ms";
}

TEST_F(PowerMonitorTest, UnreachableBusIsReported) {
    setenv("DBUS_SYSTEM_BUS_ADDRESS", ("unix:path=" + dir_ + "/nothing-here").c_str(), 1);
    PowerMonitor monitor;
    std::string detail;
    EXPECT_EQ(monitor.start([](PowerMonitor::Event) {}, &detail), PowerMonitor::Status::noBus);
    EXPECT_FALSE(detail.empty());
}

}  // namespace
