#include <gtest/gtest.h>
#include <spdlog/logger.h>
#include <spdlog/sinks/base_sink.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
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

// A slow sink makes a small queue overflow: callers go on, each caller's lines that were kept reach
// the sink in its order, and the dropped ones are told by count.
TEST(AsyncSink, KeepsEachCallersOrderAndCountsTheLinesAFullQueueDrops) {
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
    EXPECT_TRUE(sink->close());

    std::map<int, int> last;
    std::uint64_t kept = 0;
    std::uint64_t told = 0;
    for (const auto& line : recording->lines()) {
        if (line.ends_with(" lines dropped")) {
            told += std::stoull(line);
            continue;
        }
        ++kept;
        int t = std::stoi(line.substr(0, line.find(' ')));
        int i = std::stoi(line.substr(line.find(' ') + 1));
        EXPECT_GT(i, last.contains(t) ? last[t] : -1) << "thread " << t;
        last[t] = i;
    }
    EXPECT_EQ(told, sink->droppedLines());
    EXPECT_EQ(kept + told, static_cast<std::uint64_t>(kThreads * kLines));
}

// Holds every line until it is let go, as a log file or syslog socket that blocks holds its writer.
class StuckSink : public spdlog::sinks::base_sink<std::mutex> {
public:
    void letGo() {
        std::lock_guard lock(gate_);
        stuck_ = false;
        released_.notify_all();
    }
    std::vector<std::string> lines() {
        std::lock_guard lock(mutex_);
        return lines_;
    }

protected:
    void sink_it_(const spdlog::details::log_msg& msg) override {
        std::unique_lock lock(gate_);
        released_.wait(lock, [this] { return !stuck_; });
        lines_.emplace_back(msg.payload.data(), msg.payload.size());
    }
    void flush_() override {}

private:
    std::mutex gate_;
    std::condition_variable released_;
    bool stuck_ = true;
    std::vector<std::string> lines_;
};

// A stuck sink holds no caller: once the queue is full, lines are dropped at once, and when the sink
// moves again the lines kept come out followed by how many were dropped.
TEST(AsyncSink, AStuckSinkHoldsNoCaller) {
    auto stuck = std::make_shared<StuckSink>();
    auto sink = std::make_shared<AsyncSink>(stuck, 8);
    auto logger = loggerFor(sink);
    std::atomic<bool> done{false};
    std::thread caller([&] {
        for (int i = 0; i < 1000; ++i) {
            logger->info("line {}", i);
        }
        done = true;
    });
    for (int i = 0; i < 1000 && !done; ++i) {
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_TRUE(done);  // otherwise it waits for the sink
    stuck->letGo();
    caller.join();
    logger->flush();
    const auto lines = stuck->lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front(), "line 0");
    EXPECT_TRUE(lines.back().ends_with(" lines dropped")) << lines.back();
    std::uint64_t kept = 0;
    std::uint64_t told = 0;
    for (const auto& line : lines) {
        if (line.ends_with(" lines dropped")) {
            told += std::stoull(line);
        } else {
            ++kept;
        }
    }
    EXPECT_GT(told, 0u);
    EXPECT_EQ(told, sink->droppedLines());
    EXPECT_EQ(kept + told, 1000u);
    EXPECT_TRUE(sink->close());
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
