#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/loop/MainLoop.h"
#include "platform/power/PowerMonitor.h"
#include "platform/process/ChildProcess.h"

using tavrin::platform::MainLoop;
using tavrin::platform::PowerMonitor;

namespace {

// A private message bus standing in for the system bus.
class PowerMonitorTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/power-XXXXXX";
        dir_ = mkdtemp(pattern);
        address_ = "unix:path=" + dir_ + "/bus";
        std::vector<std::string> args{"dbus-daemon", "--session", "--nofork", "--nopidfile",
                                      "--address=" + address_};
        ASSERT_TRUE(bus_.start(args));
        for (int i = 0; i < 250 && !std::filesystem::exists(dir_ + "/bus"); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        setenv("DBUS_SYSTEM_BUS_ADDRESS", address_.c_str(), 1);
    }
    void TearDown() override {
        bus_.stop();
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }
    void sendPrepareForSleep(bool sleeping) {
        const std::string command = "dbus-send --bus=" + address_ +
                                    " --type=signal /org/freedesktop/login1 "
                                    "org.freedesktop.login1.Manager.PrepareForSleep boolean:" +
                                    (sleeping ? "true" : "false");
        ASSERT_EQ(std::system(command.c_str()), 0);
    }

    std::string dir_;
    std::string address_;
    tavrin::platform::ChildProcess bus_;
};

TEST_F(PowerMonitorTest, PrepareForSleepBecomesSleepAndWakeOnTheMainLoop) {
    std::vector<PowerMonitor::Event> events;
    bool onMain = true;
    PowerMonitor monitor;
    EXPECT_EQ(monitor.start([&](PowerMonitor::Event e) {
        onMain = onMain && MainLoop::shared().isMainThread();
        events.push_back(e);
    }),
              PowerMonitor::Status::followingWithoutLogind);
    sendPrepareForSleep(true);
    sendPrepareForSleep(false);
    ASSERT_TRUE(MainLoop::shared().runUntil([&] { return events.size() == 2; }, 5000));
    EXPECT_EQ(events, (std::vector{PowerMonitor::Event::willSleep, PowerMonitor::Event::didWake}));
    EXPECT_TRUE(onMain);
}

TEST_F(PowerMonitorTest, UnreachableBusIsReported) {
    setenv("DBUS_SYSTEM_BUS_ADDRESS", ("unix:path=" + dir_ + "/nothing-here").c_str(), 1);
    PowerMonitor monitor;
    std::string detail;
    EXPECT_EQ(monitor.start([](PowerMonitor::Event) {}, &detail), PowerMonitor::Status::noBus);
    EXPECT_FALSE(detail.empty());
}

}  // namespace
