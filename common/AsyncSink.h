#pragma once

#include <spdlog/details/log_msg_buffer.h>
#include <spdlog/sinks/sink.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace tavrin {

/// Hands the lines of one sink to a thread of its own, so that a slow sink neither holds the caller
/// back nor the other sinks. Lines reach the wrapped sink in the order they were logged; the thread
/// takes whatever is queued in one go and flushes the wrapped sink after each such batch, so a sink
/// that buffers pays one flush per batch rather than one per line. The thread gathers lines for
/// a short while (gatherTime) before it writes them, so that a steady stream of lines costs a few
/// wake-ups a second rather than one per line; a line that finds the thread asleep wakes it, and a
/// queue half full, flush() and close() have it write at once.
///
/// Logging never waits for the wrapped sink: a line that finds the queue full (the sink cannot keep
/// up, or is stuck: a log file that blocks) is dropped and counted, and once the thread has written
/// the lines queued before it, it writes "N lines dropped" in their place. Neither flush() nor close()
/// waits for a stuck sink longer than kPatience.
class AsyncSink : public spdlog::sinks::sink {
public:
    static constexpr std::size_t kDefaultCapacity = 8192;
    static constexpr std::chrono::milliseconds kDefaultGatherTime{5};
    static constexpr std::chrono::milliseconds kPatience{2000};

    explicit AsyncSink(std::shared_ptr<spdlog::sinks::sink> sink, std::size_t capacity = kDefaultCapacity,
                       std::chrono::milliseconds gatherTime = kDefaultGatherTime);
    /// Closes the sink (see close()).
    ~AsyncSink() override;

    AsyncSink(const AsyncSink&) = delete;
    AsyncSink& operator=(const AsyncSink&) = delete;

    /// Queues a copy of the line, or drops it when the queue is full.
    void log(const spdlog::details::log_msg& msg) override;
    /// Returns once every line queued before the call is written and the wrapped sink flushed, or
    /// after kPatience.
    void flush() override;
    void set_pattern(const std::string& pattern) override;
    void set_formatter(std::unique_ptr<spdlog::formatter> sink_formatter) override;

    /// Writes every queued line, flushes the wrapped sink and ends the thread. Lines logged afterwards
    /// go straight to the wrapped sink, each one flushed. Answers false when the thread, held by a
    /// stuck sink, has not ended within kPatience: it is left to finish by itself, lines logged
    /// afterwards are dropped, and this object must then never be destroyed (the process is ending).
    bool close();

    /// Lines dropped so far because the queue was full.
    std::uint64_t droppedLines();

private:
    void run();
    void flushWrappedSink();
    void writeLine(const spdlog::details::log_msg& line);

    const std::shared_ptr<spdlog::sinks::sink> sink_;
    const std::size_t capacity_;
    const std::chrono::milliseconds gatherTime_;

    std::mutex mutex_;
    std::condition_variable workAvailable_;  // the thread waits here for lines, a flush or the end
    std::condition_variable flushed_;        // flush() and close() wait here
    std::vector<spdlog::details::log_msg_buffer> queue_;
    std::uint64_t queued_ = 0;       // lines ever queued
    std::uint64_t written_ = 0;      // lines handed to the wrapped sink
    std::uint64_t flushedUpTo_ = 0;  // lines written when the wrapped sink was last flushed
    std::uint64_t flushWanted_ = 0;  // the highest count a flush() caller waits for
    std::uint64_t dropped_ = 0;      // lines dropped since the thread last took the queue
    std::uint64_t droppedInAll_ = 0;
    enum class State { working, gathering, asleep };
    State state_ = State::working;
    bool stopping_ = false;
    bool closed_ = false;     // the thread has ended; set by the thread itself
    bool abandoned_ = false;  // close() gave up waiting for the thread

    std::mutex closeMutex_;
    std::thread thread_;
};

}  // namespace tavrin
