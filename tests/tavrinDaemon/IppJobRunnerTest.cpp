// The job runner's bounds: one job at a time per client address, a few in all, and nothing queued.
#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "tavrinDaemon/IppJobRunner.h"

namespace tavrin {
namespace {

using Refusal = IppJobRunner::Refusal;

// Jobs that run until the gate opens.
class Gate {
public:
    std::function<void()> job() {
        return [this] {
            std::unique_lock lock(mutex_);
            ++entered_;
            changed_.notify_all();
            changed_.wait(lock, [this] { return open_; });
        };
    }
    void waitForEntered(int count) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return entered_ >= count; });
    }
    void open() {
        std::lock_guard lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int entered_ = 0;
    bool open_ = false;
};

TEST(IppJobRunner, OneJobPerPeerAndAFewInAll) {
    IppJobRunner runner;
    runner.setMaxJobs(2);
    Gate gate;
    EXPECT_EQ(runner.run("10.0.0.1", gate.job()), Refusal::none);
    EXPECT_EQ(runner.run("10.0.0.1", gate.job()), Refusal::peerBusy);
    EXPECT_EQ(runner.run("10.0.0.2", gate.job()), Refusal::none);
    EXPECT_EQ(runner.run("10.0.0.3", gate.job()), Refusal::serverBusy);
    gate.waitForEntered(2);
    EXPECT_EQ(runner.runningJobs(), 2u);
    gate.open();
    runner.shutDown();
    EXPECT_EQ(runner.runningJobs(), 0u);
    EXPECT_EQ(runner.run("10.0.0.3", gate.job()), Refusal::shutDown);
}

TEST(IppJobRunner, APeerMayPrintAgainOnceItsJobEnded) {
    Gate gate;  // outlives the runner's threads
    gate.open();
    IppJobRunner runner;
    for (int i = 0; i < 3; ++i) {
        Refusal refusal = Refusal::peerBusy;
        // The previous job of the peer may still be ending on its thread.
        while ((refusal = runner.run("10.0.0.1", gate.job())) == Refusal::peerBusy) {
            std::this_thread::yield();
        }
        EXPECT_EQ(refusal, Refusal::none);
        gate.waitForEntered(i + 1);
    }
}

}  // namespace
}  // namespace tavrin
