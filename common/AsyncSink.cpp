#include "common/AsyncSink.h"

#include <cstdio>
#include <exception>
#include <system_error>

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
    while (!closed_ && queue_.size() >= capacity_) {
        ++callersWaiting_;
        spaceAvailable_.wait(lock);
        --callersWaiting_;
    }
    if (closed_) {
        lock.unlock();
        if (sink_->should_log(msg.level)) {
            sink_->log(msg);
        }
        sink_->flush();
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
        flushed_.wait(lock, [&] { return closed_ || flushedUpTo_ >= target; });
    }
    if (closed_) {
        lock.unlock();
        sink_->flush();
    }
}

void AsyncSink::set_pattern(const std::string& pattern) {
    sink_->set_pattern(pattern);
}

void AsyncSink::set_formatter(std::unique_ptr<spdlog::formatter> sink_formatter) {
    sink_->set_formatter(std::move(sink_formatter));
}

void AsyncSink::close() {
    std::lock_guard closing(closeMutex_);
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        if (state_ != State::working) {
            workAvailable_.notify_one();
        }
    }
    if (thread_.joinable()) {
        thread_.join();
    }
}

void AsyncSink::flushWrappedSink() {
    try {
        sink_->flush();
    } catch (const std::exception& error) {
        std::fprintf(stderr, "log sink: cannot flush: %s\n", error.what());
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
            if (callersWaiting_ > 0) {
                spaceAvailable_.notify_all();
            }
            lock.unlock();
            for (const auto& line : batch) {
                if (!sink_->should_log(line.level)) {
                    continue;
                }
                try {
                    sink_->log(line);
                } catch (const std::exception& error) {
                    std::fprintf(stderr, "log sink: cannot write a line: %s\n", error.what());
                }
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
    // From here on callers write straight to the sink; wake those still waiting for room.
    closed_ = true;
    spaceAvailable_.notify_all();
    flushed_.notify_all();
}

}  // namespace tavrin
