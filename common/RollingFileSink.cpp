/*
 * Writes formatted log lines to one file and rolls it into a single archive once the file's age
 * reaches the rolling frequency or the next line would carry a non-empty file past the size limit.
 * open() appends to the current path and takes the size and start time from whatever file is
 * already there, so a restarted program keeps the same roll schedule. roll() closes the file,
 * renames it to the archive and calls open() again. spdlog's base_sink holds its mutex while it
 * calls sink_it_ and flush_, and setFlushesEveryLine takes that same mutex itself.
 */
#include "common/RollingFileSink.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdio>

namespace tavrin {

namespace {

// When the file was begun: its birth time where the file system keeps one, else now.
std::chrono::system_clock::time_point birthTime(const std::string& path) {
    struct statx info {};
    // A successful statx may still leave STATX_BTIME out of stx_mask when the file system keeps no
    // birth time, so the mask is checked too; only whole seconds are kept.
    if (::statx(AT_FDCWD, path.c_str(), 0, STATX_BTIME, &info) == 0 && (info.stx_mask & STATX_BTIME)) {
        return std::chrono::system_clock::time_point(std::chrono::seconds(info.stx_btime.tv_sec));
    }
    return std::chrono::system_clock::now();
}

}  // namespace

RollingFileSink::RollingFileSink(std::string folder, const std::string& name, std::uint64_t maximumFileSize,
                                 std::chrono::seconds rollingFrequency)
    : folder_(std::move(folder)),
      name_(name),
      maximumFileSize_(maximumFileSize),
      rollingFrequency_(rollingFrequency) {
    open();
}

RollingFileSink::~RollingFileSink() {
    if (file_) {
        std::fclose(file_);
    }
}

void RollingFileSink::open() {
    std::string path = currentPath();
    file_ = std::fopen(path.c_str(), "ae");
    // These are reset before the null check, so a failed open leaves a size of zero and a fresh
    // start time, and sink_it_ then drops lines while file_ stays null.
    size_ = 0;
    startedAt_ = std::chrono::system_clock::now();
    if (!file_) {
        return;
    }
    std::setvbuf(file_, nullptr, _IOFBF, kBufferSize);
    struct stat info {};
    if (::fstat(::fileno(file_), &info) == 0) {
        size_ = static_cast<std::uint64_t>(info.st_size);
    }
    // An empty file counts as begun now; a non-empty one keeps its birth time, so it rolls one
    // rolling frequency after it began, across restarts.
    if (size_ > 0) {
        startedAt_ = birthTime(path);
    }
}

void RollingFileSink::roll() {
    if (file_) {
        std::fclose(file_);
        file_ = nullptr;
    }
    // Renaming over the previous archive keeps at most one.
    std::rename(currentPath().c_str(), archivedPath().c_str());
    open();
}

void RollingFileSink::sink_it_(const spdlog::details::log_msg& msg) {
    spdlog::memory_buf_t line;
    formatter_->format(msg, line);
    bool tooOld = std::chrono::system_clock::now() - startedAt_ >= rollingFrequency_;
    // The size_ > 0 test lets a single line bigger than the limit go into an empty file instead of
    // rolling again and again. With a limit of 1,048,576, a size of 1,048,000 and a 600-byte line,
    // the total is 1,048,600, which is over the limit, so the file rolls first.
    bool tooLarge = size_ > 0 && size_ + line.size() > maximumFileSize_;
    if (file_ && (tooOld || tooLarge)) {
        roll();
    }
    if (!file_) {
        return;
    }
    // Only the bytes fwrite accepted are counted.
    size_ += std::fwrite(line.data(), 1, line.size(), file_);
    if (flushesEveryLine_) {
        std::fflush(file_);
    }
}

void RollingFileSink::setFlushesEveryLine(bool flushes) {
    std::lock_guard lock(mutex_);
    flushesEveryLine_ = flushes;
}

void RollingFileSink::flush_() {
    if (file_) {
        std::fflush(file_);
    }
}

}  // namespace tavrin
