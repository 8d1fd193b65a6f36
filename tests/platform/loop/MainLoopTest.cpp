/*
 * Checks the shared main loop: work posted from another thread runs in posting order on the loop's
 * own thread once runUntil drives it, and stop called from posted work ends run.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/loop/MainLoop.h"

using tavrin::platform::MainLoop;

TEST(MainLoop, RunsPostedWorkInOrderOnTheLoopThread) {
    auto& loop = MainLoop::shared();
    std::vector<int> order;
    std::atomic<bool> onMain{true};
    std::thread other([&] {
        for (int i = 0; i < 100; ++i) {
            loop.post([&, i] {
                onMain = onMain && loop.isMainThread();
                order.push_back(i);
            });
        }
    });
    // Joining first queues all 100 items before the loop runs, so the order checked is the queue's
    // alone.
    other.join();
    ASSERT_TRUE(loop.runUntil([&] { return order.size() == 100; }, 5000));
    EXPECT_TRUE(onMain);
    for (int i = 0; i < 100; ++i) {
        EXPECT_EQ(order[i], i);
    }
    EXPECT_FALSE(loop.isMainThread());
}

TEST(MainLoop, StopEndsRun) {
    auto& loop = MainLoop::shared();
    bool ran = false;
    loop.post([&] {
        ran = true;
        loop.stop();
    });
    loop.run();
    EXPECT_TRUE(ran);
}
