#include <gtest/gtest.h>
#include <spdlog/logger.h>
#include <spdlog/sinks/base_sink.h>

#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "common/AsyncSink.h"

namespace tavrin {
namespace {

using namespace std::chrono_literals;

// Keeps every line it is given; optionally slow, to let the queue fill up.
class RecordingSink : public spdlog::sinks::base_sink<std::mutex> {
public:
    explicit RecordingSink(std::chrono::microseconds delay = 0us) : delay_(delay) {}

    std::vector<std::string> lines() {
        std::lock_guard lock(mutex_);
        return lines_;
    }
    int flushes() {
        std::lock_guard lock(mutex_);
        return flushes_;
    }

protected:
    void sink_it_(const spdlog::details::log_msg& msg) override {
        if (delay_ > 0us) {
            std::this_thread::sleep_for(delay_);
        }
        lines_.emplace_back(msg.payload.data(), msg.payload.size());
    }
    void flush_() override { ++flushes_; }

private:
    const std::chrono::microseconds delay_;
    std::vector<std::string> lines_;
    int flushes_ = 0;
};

std::shared_ptr<spdlog::logger> loggerFor(const std::shared_ptr<AsyncSink>& sink) {
    auto logger = std::make_shared<spdlog::logger>("async", sink);
    logger->set_level(spdlog::level::trace);
    return logger;
}

TEST(AsyncSink, KeepsEveryLineInEachCallersOrderWhenTheQueueIsFull) {
    auto recording = std::make_shared<RecordingSink>(20us);
    auto sink = std::make_shared<AsyncSink>(recording, 8);
    auto logger = loggerFor(sink);
    constexpr int kThreads = 4;
    constexpr int kLines = 300;
    std::vector<std::thread> threads;
    threads.reserve(kThreads);
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kLines; ++i) {
                logger->info("{} {}", t, i);
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    sink->close();

    auto lines = recording->lines();
    ASSERT_EQ(lines.size(), static_cast<std::size_t>(kThreads * kLines));
    std::map<int, int> next;
    for (const auto& line : lines) {
        int t = std::stoi(line.substr(0, line.find(' ')));
        int i = std::stoi(line.substr(line.find(' ') + 1));
        EXPECT_EQ(i, next[t]) << "thread " << t;
        next[t] = i + 1;
    }
}

// flush() and close() write at once rather than after the thread's gathering time (an hour here), and
// lines logged after close() still reach the sink.
TEST(AsyncSink, FlushAndCloseWriteEverythingQueuedAtOnce) {
    auto recording = std::make_shared<RecordingSink>();
    auto sink = std::make_shared<AsyncSink>(recording, AsyncSink::kDefaultCapacity, std::chrono::hours(1));
    auto logger = loggerFor(sink);
    logger->info("one");
    logger->info("two");
    logger->flush();
    EXPECT_EQ(recording->lines(), (std::vector<std::string>{"one", "two"}));
    EXPECT_GE(recording->flushes(), 1);

    logger->info("three");
    sink->close();
    EXPECT_EQ(recording->lines().size(), 3u);
    logger->info("after close");
    EXPECT_EQ(recording->lines().back(), "after close");
    int flushes = recording->flushes();
    logger->flush();
    EXPECT_GT(recording->flushes(), flushes);
}

// Without flush() or close(), a line reaches the sink (and is flushed) once the thread wakes for it,
// also after the thread has fallen asleep for lack of lines.
TEST(AsyncSink, ALineWakesTheSleepingThread) {
    auto recording = std::make_shared<RecordingSink>();
    auto sink = std::make_shared<AsyncSink>(recording, AsyncSink::kDefaultCapacity, 1ms);
    auto logger = loggerFor(sink);
    auto waitFor = [&](std::size_t count) {
        for (int i = 0; i < 5000 && (recording->lines().size() < count || recording->flushes() < 1); ++i) {
            std::this_thread::sleep_for(1ms);
        }
        return recording->lines().size();
    };
    logger->info("first");
    EXPECT_EQ(waitFor(1), 1u);
    std::this_thread::sleep_for(20ms);  // long past the gathering time: the thread sleeps
    logger->info("second");
    EXPECT_EQ(waitFor(2), 2u);
}

}  // namespace
}  // namespace tavrin
