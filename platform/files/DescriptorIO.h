#pragma once

#include <cstddef>
#include <string_view>

namespace tavrin::platform {

/// Whole-buffer reads and writes on an open descriptor, riding over interrupted system calls and
/// short transfers.
class DescriptorIO {
public:
    /// Writes all of data, in pieces of 64 KiB; on a non-blocking descriptor that is full, waits until
    /// it takes more.
    /// False when the descriptor fails or takes nothing (closed or broken stream).
    static bool writeAll(int fd, std::string_view data);

    /// Reads into data until size bytes have come, the end of the file or an error; answers how many
    /// bytes came.
    static std::size_t readFully(int fd, char* data, std::size_t size);
};

}  // namespace tavrin::platform
