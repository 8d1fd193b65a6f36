#include "common/StandardErrorSink.h"

#include <poll.h>

#include <cerrno>
#include <cstdio>

namespace tavrin {

StandardErrorSink::~StandardErrorSink() {
    std::lock_guard lock(mutex_);
    writeBuffer();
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
    // Whatever the program itself left in stdio's buffer for this stream goes first.
    if (descriptor_ == STDERR_FILENO) {
        std::fflush(stderr);
    }
    const char* data = buffer_.data();
    std::size_t left = buffer_.size();
    while (left > 0) {
        ssize_t written = ::write(descriptor_, data, left);
        if (written > 0) {
            data += written;
            left -= static_cast<std::size_t>(written);
        } else if (written < 0 && errno == EINTR) {
            continue;
        } else if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            pollfd ready{descriptor_, POLLOUT, 0};
            ::poll(&ready, 1, -1);
        } else {
            break;  // a closed or broken stream: the lines are lost, as with stdio
        }
    }
    buffer_.clear();
}

}  // namespace tavrin
