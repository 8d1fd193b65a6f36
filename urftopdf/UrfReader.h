#pragma once

#include <cstddef>

namespace tavrin {

/// Buffered reader over a file descriptor, so that the decoder's byte-by-byte reads do not each cost a
/// system call. The bytes handed out, in order and count, are exactly those that one read call per
/// code or pixel would have consumed; only the read-ahead differs (see `unconsumed`).
class UrfReader {
public:
    explicit UrfReader(int fd) : fd_(fd) {}
    UrfReader(const UrfReader&) = delete;
    UrfReader& operator=(const UrfReader&) = delete;

    /// Reads up to n bytes into dst; answers the count, less than n only at end of input or on a read
    /// error (errno then tells which).
    size_t read(void* dst, size_t n);

    /// Reads one byte; false at end of input or on a read error.
    bool readByte(unsigned char& byte) {
        if (pos_ < end_) {
            byte = buffer_[pos_++];
            return true;
        }
        return read(&byte, 1) == 1;
    }

    /// Bytes read ahead from the descriptor but not handed out yet.
    size_t unconsumed() const { return end_ - pos_; }

private:
    bool refill();

    static constexpr size_t kBufferSize = 64 * 1024;
    int fd_;
    size_t pos_ = 0;
    size_t end_ = 0;
    unsigned char buffer_[kBufferSize];
};

}  // namespace tavrin
