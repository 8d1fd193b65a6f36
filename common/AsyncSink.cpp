#include "common/AsyncSink.h"

#include <spdlog/fmt/fmt.h>

#include <exception>
#include <system_error>
#include <utility>

#include "common/StandardErrorSink.h"

namespace tavrin {

AsyncSink::AsyncSink(std::shared_ptr<spdlog::sinks::sink> wrapped, std::size_t capacity,
                     std::chrono::milliseconds gatherTime)
    : sink_(std::move(wrapped)), capacity_(capacity > 0 ? capacity : 1), gatherTime_(gatherTime) {
    try {
        thread_ = std::thread([this] { run(); });
    } catch (const std::system_error&) {
        closed_ = true;  // no thread: every line goes straight to the sink
    }
}

AsyncSink::~AsyncSink() {
    close();
}

void AsyncSink::log(const spdlog::details::log_msg& msg) {
    std::unique_lock lock(mutex_);
    if (abandoned_) {
        return;  // the sink is stuck in its last write: a caller would wait on it for ever
    }
    if (closed_) {
        lock.unlock();
        if (sink_->should_log(msg.level)) {
            sink_->log(msg);
        }
        sink_->flush();
        return;
    }
    if (queue_.size() >= capacity_) {
        ++dropped_;  // the thread was woken at half full; it tells of these after the queued lines
        ++droppedInAll_;
        return;
    }
    queue_.emplace_back(msg);
    ++queued_;
    // Waking the thread costs system calls on both sides: a gathering thread is woken only when the
    // queue fills up, a working one finds the line on its next round anyway.
    const bool wake =
        state_ == State::asleep || (state_ == State::gathering && queue_.size() >= capacity_ / 2);
    lock.unlock();
    if (wake) {
        workAvailable_.notify_one();
    }
}

void AsyncSink::flush() {
    std::unique_lock lock(mutex_);
    const std::uint64_t target = queued_;
    if (!closed_ && flushedUpTo_ < target) {
        if (flushWanted_ < target) {
            flushWanted_ = target;
        }
        if (state_ != State::working) {
            workAvailable_.notify_one();
        }
        flushed_.wait_for(lock, kPatience, [&] { return closed_ || flushedUpTo_ >= target; });
    }
    if (closed_ && !abandoned_) {
        lock.unlock();
        sink_->flush();
    }
}

std::uint64_t AsyncSink::droppedLines() {
    std::lock_guard lock(mutex_);
    return droppedInAll_;
}

void AsyncSink::set_pattern(const std::string& pattern) {
    sink_->set_pattern(pattern);
}

void AsyncSink::set_formatter(std::unique_ptr<spdlog::formatter> sink_formatter) {
    sink_->set_formatter(std::move(sink_formatter));
}

bool AsyncSink::close() {
    std::lock_guard closing(closeMutex_);
    {
        std::unique_lock lock(mutex_);
        if (abandoned_) {
            return false;
        }
        stopping_ = true;
        if (state_ != State::working) {
            workAvailable_.notify_one();
        }
        if (!flushed_.wait_for(lock, kPatience, [this] { return closed_; })) {
            abandoned_ = true;
            thread_.detach();
            return false;
        }
    }
    if (thread_.joinable()) {
        thread_.join();
    }
    return true;
}

void AsyncSink::writeLine(const spdlog::details::log_msg& line) {
    if (!sink_->should_log(line.level)) {
        return;
    }
    try {
        sink_->log(line);
    } catch (const std::exception& error) {
        StandardErrorSink::writeToStandardError(
            fmt::format("log sink: cannot write a line: {}\n", error.what()));
    }
}

void AsyncSink::flushWrappedSink() {
    try {
        sink_->flush();
    } catch (const std::exception& error) {
        StandardErrorSink::writeToStandardError(fmt::format("log sink: cannot flush: {}\n", error.what()));
    }
}

void AsyncSink::run() {
    std::vector<spdlog::details::log_msg_buffer> batch;
    std::unique_lock lock(mutex_);
    bool gathered = false;  // the thread has just gathered lines for a while
    for (;;) {
        const bool writeNow =
            gathered || stopping_ || flushWanted_ > flushedUpTo_ || queue_.size() >= capacity_ / 2;
        if (!queue_.empty() && writeNow) {
            batch.swap(queue_);
            // Lines are dropped only while the queue is full, so those dropped came after the batch.
            const std::uint64_t dropped = std::exchange(dropped_, 0);
            lock.unlock();
            for (const auto& line : batch) {
                writeLine(line);
            }
            if (dropped > 0) {
                const std::string notice = fmt::format("{} lines dropped", dropped);
                writeLine(spdlog::details::log_msg(spdlog::source_loc{"AsyncSink.cpp", __LINE__, "run"}, "",
                                                   spdlog::level::warn, notice));
            }
            const std::size_t count = batch.size();
            batch.clear();
            flushWrappedSink();
            lock.lock();
            written_ += count;
            flushedUpTo_ = written_;
            flushed_.notify_all();
            gathered = false;
            continue;
        }
        if (queue_.empty() && stopping_) {
            break;
        }
        if (queue_.empty() && gathered) {
            // A whole gathering time without a line: sleep until the next one comes.
            state_ = State::asleep;
            workAvailable_.wait(lock);
            gathered = false;
        } else {
            state_ = State::gathering;
            workAvailable_.wait_for(lock, gatherTime_);
            gathered = true;
        }
        state_ = State::working;
    }
    // From here on callers write straight to the sink.
    closed_ = true;
    flushed_.notify_all();
}

}  // namespace tavrin
