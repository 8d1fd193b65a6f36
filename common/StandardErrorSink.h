#pragma once

#include <spdlog/sinks/base_sink.h>
#include <unistd.h>

#include <cstddef>
#include <mutex>

namespace tavrin {

/// Writes lines to standard error (or another open descriptor) in whole lines. Lines collect in a
/// buffer that goes out in one write when the sink is flushed or the buffer passes kBufferLimit, so a
/// burst of lines costs one system call instead of one per line. Whoever logs through it flushes it
/// when it has no more lines to hand over (AsyncSink does so whenever its queue runs empty).
class StandardErrorSink : public spdlog::sinks::base_sink<std::mutex> {
public:
    static constexpr std::size_t kBufferLimit = 64 * 1024;

    explicit StandardErrorSink(int descriptor = STDERR_FILENO) : descriptor_(descriptor) {}
    /// Writes what is still buffered.
    ~StandardErrorSink() override;

protected:
    void sink_it_(const spdlog::details::log_msg& msg) override;
    void flush_() override;

private:
    void writeBuffer();

    const int descriptor_;
    spdlog::memory_buf_t buffer_;
};

}  // namespace tavrin
