/*
 * Serves reads from a 64 KiB buffer and refills it from the descriptor only when it is empty.
 */
#include "urftopdf/UrfReader.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace tavrin {

bool UrfReader::refill() {
    pos_ = 0;
    end_ = 0;
    for (;;) {
        ssize_t n = ::read(fd_, buffer_, kBufferSize);
        if (n > 0) {
            end_ = static_cast<size_t>(n);
            return true;
        }
        // A read interrupted by a signal is retried. End of input (0) and any other error both
        // answer false, with errno left from the failed read.
        if (n < 0 && errno == EINTR) {
            continue;
        }
        return false;
    }
}

size_t UrfReader::read(void* dst, size_t n) {
    auto* out = static_cast<unsigned char*>(dst);
    size_t done = 0;
    while (done < n) {
        if (pos_ == end_ && !refill()) {
            break;
        }
        size_t take = std::min(n - done, end_ - pos_);
        std::memcpy(out + done, buffer_ + pos_, take);
        pos_ += take;
        done += take;
    }
    return done;
}

}  // namespace tavrin
