#pragma once

#include <spdlog/sinks/base_sink.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>

namespace tavrin {

/// A log file that rolls over after a time or at a size, whichever comes first, keeping at most one
/// archived file beside the current one: "<folder>/<name>.log" and "<folder>/<name>.1.log". A line
/// that would carry a non-empty file past the size limit goes to a fresh file.
class RollingFileSink : public spdlog::sinks::base_sink<std::mutex> {
public:
    static constexpr std::uint64_t kMaximumFileSize = 1024 * 1024;
    static constexpr std::chrono::seconds kRollingFrequency{86400};
    static constexpr std::size_t kBufferSize = 64 * 1024;

    /// Opens (appends to) the current file; the folder must exist. A file that cannot be opened makes
    /// the sink drop its lines.
    RollingFileSink(std::string folder, const std::string& name,
                    std::uint64_t maximumFileSize = kMaximumFileSize,
                    std::chrono::seconds rollingFrequency = kRollingFrequency);
    ~RollingFileSink() override;

    /// By default every line is flushed to the file as it is written. Off, lines collect in a buffer
    /// of kBufferSize bytes until it fills or the sink is flushed (AsyncSink flushes it whenever its
    /// queue runs empty).
    void setFlushesEveryLine(bool flushes);

    std::string currentPath() const { return folder_ + "/" + name_ + ".log"; }
    std::string archivedPath() const { return folder_ + "/" + name_ + ".1.log"; }

protected:
    void sink_it_(const spdlog::details::log_msg& msg) override;
    void flush_() override;

private:
    void open();
    void roll();

    const std::string folder_;
    const std::string name_;
    const std::uint64_t maximumFileSize_;
    const std::chrono::seconds rollingFrequency_;
    bool flushesEveryLine_ = true;
    std::FILE* file_ = nullptr;
    std::uint64_t size_ = 0;
    std::chrono::system_clock::time_point startedAt_;
};

}  // namespace tavrin
