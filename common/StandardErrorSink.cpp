#include "common/StandardErrorSink.h"

#include <cstdio>
#include <string_view>

#include "platform/files/DescriptorIO.h"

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
    // On a closed or broken stream the lines are lost, as with stdio.
    platform::DescriptorIO::writeAll(descriptor_, std::string_view(buffer_.data(), buffer_.size()));
    buffer_.clear();
}

}  // namespace tavrin
