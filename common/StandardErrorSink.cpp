#include "common/StandardErrorSink.h"

#include <fcntl.h>
#include <poll.h>
#include <spdlog/fmt/fmt.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <string>

#include "common/KelmLogFormatter.h"

namespace tavrin {

namespace {

using Clock = std::chrono::steady_clock;

// Waits until `fd` takes more bytes, at most until `deadline`.
void waitForRoom(int fd, Clock::time_point deadline) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left > 0) {
        pollfd wanted{fd, POLLOUT, 0};
        ::poll(&wanted, 1, static_cast<int>(std::min<long long>(left, INT_MAX)));
    }
}

}  // namespace

StandardErrorSink::StandardErrorSink(int descriptor, std::chrono::milliseconds writeTime)
    : descriptor_(descriptor), writeTime_(writeTime) {
    followDescriptor();
}

// The descriptor may be pointed elsewhere meanwhile (a test that captures standard error).
void StandardErrorSink::followDescriptor() {
    struct stat info {};
    if (::fstat(descriptor_, &info) != 0) {
        info = {};
    }
    if (info.st_dev == device_ && info.st_ino == inode_ && info.st_mode == mode_) {
        return;
    }
    device_ = info.st_dev;
    inode_ = info.st_ino;
    mode_ = info.st_mode;
    if (own_ >= 0) {
        ::close(own_);
        own_ = -1;
    }
    kind_ = Kind::plain;
    if (S_ISSOCK(info.st_mode)) {
        kind_ = Kind::socket;
    } else if (S_ISFIFO(info.st_mode) || S_ISCHR(info.st_mode)) {
        // A pipe or a terminal can hold a writer for ever. Opening it again through /proc gives an open
        // file description of our own, which can be non-blocking without changing the one we share.
        own_ = ::open(("/proc/self/fd/" + std::to_string(descriptor_)).c_str(),
                      O_WRONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
        kind_ = own_ >= 0 ? Kind::ownDescription : Kind::polled;
    }
}

StandardErrorSink::~StandardErrorSink() {
    std::lock_guard lock(mutex_);
    writeBuffer();
    if (own_ >= 0) {
        ::close(own_);
    }
}

std::size_t StandardErrorSink::droppedLines() {
    std::lock_guard lock(mutex_);
    return droppedInAll_;
}

std::shared_ptr<StandardErrorSink> StandardErrorSink::shared() {
    // For the life of the process: lines may be written while static objects are destroyed.
    static const auto* const instance = [] {
        auto* sink =
            new std::shared_ptr<StandardErrorSink>(std::make_shared<StandardErrorSink>(STDERR_FILENO));
        (*sink)->set_formatter(std::make_unique<KelmLogFormatter>());
        return sink;
    }();
    return *instance;
}

void StandardErrorSink::writeToStandardError(std::string_view text) {
    const auto sink = shared();
    std::lock_guard lock(sink->mutex_);
    sink->buffer_.append(text.data(), text.data() + text.size());
    sink->writeBuffer();
}

void StandardErrorSink::sink_it_(const spdlog::details::log_msg& msg) {
    formatter_->format(msg, buffer_);
    if (buffer_.size() >= kBufferLimit) {
        writeBuffer();
    }
}

void StandardErrorSink::flush_() {
    writeBuffer();
}

void StandardErrorSink::writeBuffer() {
    // Whatever the program itself left in stdio's buffer for this stream goes first, unless another
    // thread holds the stream (perhaps in a write that waits for the reader).
    if (descriptor_ == STDERR_FILENO && ::ftrylockfile(stderr) == 0) {
        ::fflush_unlocked(stderr);
        ::funlockfile(stderr);
    }
    if (buffer_.size() == 0) {
        return;
    }
    followDescriptor();
    // After lines were dropped, the next write begins on a line of its own and tells how many.
    std::string prefix;
    if (midLine_) {
        prefix += '\n';
    }
    const std::size_t told = droppedLines_;
    if (told > 0) {
        spdlog::memory_buf_t notice;
        const std::string text = fmt::format("{} lines dropped", told);
        formatter_->format(
            spdlog::details::log_msg(spdlog::source_loc{"StandardErrorSink.cpp", __LINE__, "writeBuffer"}, "",
                                     spdlog::level::warn, text),
            notice);
        prefix.append(notice.data(), notice.size());
    }
    std::string joined;
    std::string_view data(buffer_.data(), buffer_.size());
    if (!prefix.empty()) {
        joined = prefix;
        joined.append(data);
        data = joined;
    }
    // Once a write has run out of time, the next ones only take what goes out at once.
    const auto now = Clock::now();
    const std::size_t written = writeWithin(data, stalled_ ? now : now + writeTime_);
    buffer_.clear();
    if (written == data.size()) {
        stalled_ = false;
        midLine_ = false;
        droppedLines_ = 0;
        return;
    }
    // The rest is dropped (on a closed or broken stream the lines are lost, as with stdio).
    stalled_ = true;
    const auto rest = data.substr(std::max(written, prefix.size()));
    const auto dropped = static_cast<std::size_t>(std::count(rest.begin(), rest.end(), '\n'));
    droppedLines_ = (written < prefix.size() ? told : 0) + dropped;
    droppedInAll_ += dropped;
    if (written > 0) {
        midLine_ = data[written - 1] != '\n';
    }
}

std::size_t StandardErrorSink::writeWithin(std::string_view data, Clock::time_point deadline) {
    std::size_t done = 0;
    while (done < data.size()) {
        const long n = writeSome(data.substr(done));
        if (n > 0) {
            done += static_cast<std::size_t>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && Clock::now() < deadline) {
            waitForRoom(kind_ == Kind::ownDescription ? own_ : descriptor_, deadline);
        } else {
            break;
        }
    }
    return done;
}

long StandardErrorSink::writeSome(std::string_view data) {
    switch (kind_) {
        case Kind::socket:
            return ::send(descriptor_, data.data(), data.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
        case Kind::ownDescription:
            return ::write(own_, data.data(), data.size());
        case Kind::polled: {
            // A pipe that has room takes PIPE_BUF bytes without blocking.
            pollfd wanted{descriptor_, POLLOUT, 0};
            if (::poll(&wanted, 1, 0) <= 0) {
                errno = EAGAIN;
                return -1;
            }
            return ::write(descriptor_, data.data(), std::min<std::size_t>(data.size(), PIPE_BUF));
        }
        case Kind::plain:
            break;
    }
    return ::write(descriptor_, data.data(), data.size());
}

}  // namespace tavrin
