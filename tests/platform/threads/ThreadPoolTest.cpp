#include <gtest/gtest.h>
#include <sched.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <numeric>
#include <vector>

#include "platform/threads/ThreadPool.h"

namespace tavrin::platform {
namespace {

// One worker keeps the order of submission, and a pool that ends still runs what was queued.
TEST(ThreadPool, RunsTasksInOrderAndEveryQueuedTaskBeforeItEnds) {
    std::vector<int> order;
    {
        ThreadPool pool(1);
        std::promise<void> go;
        pool.submit([gate = go.get_future().share()] { gate.wait(); });  // holds the worker
        for (int i = 0; i < 100; ++i) {
            pool.submit([&order, i] { order.push_back(i); });
        }
        go.set_value();
    }
    std::vector<int> expected(100);
    std::iota(expected.begin(), expected.end(), 0);
    EXPECT_EQ(order, expected);
}

// Each task waits until all have started, which only workers running at once can do.
TEST(ThreadPool, WorkersRunTasksAtOnce) {
    EXPECT_EQ(ThreadPool(0).size(), 1u);  // at least one worker
    constexpr int kWorkers = 4;
    std::mutex mutex;
    std::condition_variable allStarted;
    int started = 0;
    int sawEveryone = 0;
    {
        ThreadPool pool(kWorkers);
        EXPECT_EQ(pool.size(), static_cast<unsigned>(kWorkers));
        for (int i = 0; i < kWorkers; ++i) {
            pool.submit([&] {
                std::unique_lock lock(mutex);
                ++started;
                allStarted.notify_all();
                if (allStarted.wait_for(lock, std::chrono::seconds(10),
                                        [&] { return started == kWorkers; })) {
                    ++sawEveryone;
                }
            });
        }
    }
    EXPECT_EQ(sawEveryone, kWorkers);
}

// The cores counted are those this process may run on (its CPU affinity, as taskset or a container
// sets it), and the shared pool has one worker for each.
TEST(ThreadPool, SharedPoolHasAWorkerPerCoreThisProcessMayUse) {
    EXPECT_EQ(&ThreadPool::shared(), &ThreadPool::shared());
    EXPECT_EQ(ThreadPool::shared().size(), ThreadPool::availableCores());

    cpu_set_t saved;
    ASSERT_EQ(sched_getaffinity(0, sizeof saved, &saved), 0);
    cpu_set_t one;
    CPU_ZERO(&one);
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (CPU_ISSET(cpu, &saved)) {
            CPU_SET(cpu, &one);
            break;
        }
    }
    ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
    EXPECT_EQ(ThreadPool::availableCores(), 1u);
    ASSERT_EQ(sched_setaffinity(0, sizeof saved, &saved), 0);
    EXPECT_EQ(ThreadPool::availableCores(), static_cast<unsigned>(CPU_COUNT(&saved)));
}

}  // namespace
}  // namespace tavrin::platform
