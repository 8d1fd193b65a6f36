#pragma once

#include <spdlog/sinks/base_sink.h>
#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string_view>

namespace tavrin {

/// Writes lines to standard error (or another open descriptor) in whole lines. Lines collect in a
/// buffer that goes out in one write when the sink is flushed or the buffer passes kBufferLimit, so a
/// burst of lines costs one system call instead of one per line. Whoever logs through it flushes it
/// when it has no more lines to hand over (AsyncSink does so whenever its queue runs empty).
///
/// A write waits at most writeTime for a reader that does not take the lines (a pipe nobody drains,
/// a terminal whose output is stopped); what it could not write is dropped and counted, and later
/// writes do not wait at all until one gets through again, which begins with "N lines dropped". The
/// descriptor's own mode is left alone (other processes share it): the sink writes through an open
/// file description of its own in non-blocking mode, or sends without waiting on a socket.
class StandardErrorSink : public spdlog::sinks::base_sink<std::mutex> {
public:
    static constexpr std::size_t kBufferLimit = 64 * 1024;
    static constexpr std::chrono::milliseconds kDefaultWriteTime{1000};

    explicit StandardErrorSink(int descriptor = STDERR_FILENO,
                               std::chrono::milliseconds writeTime = kDefaultWriteTime);
    /// Writes what is still buffered.
    ~StandardErrorSink() override;
    StandardErrorSink(const StandardErrorSink&) = delete;
    StandardErrorSink& operator=(const StandardErrorSink&) = delete;

    /// Lines dropped so far because the reader did not take them in time.
    std::size_t droppedLines();

    /// The one sink of the process that writes to standard error: the log set-up hands it to the
    /// logger and writeToStandardError() writes through it, so that both share one buffer, one count
    /// of dropped lines and one notion of a stalled reader. Never destroyed. Any thread.
    static std::shared_ptr<StandardErrorSink> shared();

    /// Writes text (whole lines) that does not pass through the logging facility to standard error the
    /// same way: it waits a moment at most for a reader that does not take it. Any thread.
    static void writeToStandardError(std::string_view text);

protected:
    void sink_it_(const spdlog::details::log_msg& msg) override;
    void flush_() override;

private:
    void writeBuffer();
    // Chooses how to write from what the descriptor refers to now.
    void followDescriptor();
    // Writes as much of data as goes out before `deadline`; answers how much did.
    std::size_t writeWithin(std::string_view data, std::chrono::steady_clock::time_point deadline);
    // One write that never blocks for long: how much went out, or -1 with errno.
    long writeSome(std::string_view data);

    enum class Kind { plain, socket, ownDescription, polled };

    const int descriptor_;
    const std::chrono::milliseconds writeTime_;
    Kind kind_ = Kind::plain;
    dev_t device_ = 0;  // what the descriptor referred to when kind_ was chosen
    ino_t inode_ = 0;
    mode_t mode_ = 0;
    int own_ = -1;  // the non-blocking open file description of Kind::ownDescription
    spdlog::memory_buf_t buffer_;
    bool stalled_ = false;          // the last write ran out of time
    bool midLine_ = false;          // the last write ended inside a line
    std::size_t droppedLines_ = 0;  // not told yet
    std::size_t droppedInAll_ = 0;
};

}  // namespace tavrin
