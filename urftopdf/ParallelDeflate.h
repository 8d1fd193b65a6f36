#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace tavrin {

namespace platform {
class ThreadPool;
}

/// One zlib-format (RFC 1950) stream, compressed on a thread pool while its input still arrives, the
/// way pigz does: the input is cut into blocks of whole lines of about 256 KiB (a line longer than
/// that is cut into pieces of 256 KiB), each block is deflated on a worker with the previous block's
/// last 32 KiB as its preset dictionary and ends with a sync flush (the last block with the final
/// one), the blocks are joined in order, and the Adler-32 of the whole input is combined from the
/// blocks'. The blocks depend only on the input and the line length, so the stream's bytes are the
/// same whatever the number of threads; its size stays within a fraction of a percent of one deflate
/// pass over the whole input at the same level (zlib's default, 6).
///
/// At most a fixed number of blocks (twice the pool's threads, at most 16) are in flight at once, so
/// memory stays bounded whatever the input's size. All member functions are called from one thread,
/// the producer's; the compressed bytes go to `sink` on that thread, in order.
class ParallelDeflate {
public:
    using Sink = std::function<void(const unsigned char* data, size_t size)>;

    /// Starts the stream; its 2-byte header goes to the sink at once.
    ParallelDeflate(platform::ThreadPool& pool, size_t lineBytes, Sink sink);
    /// Waits for the blocks still being compressed (their output is dropped).
    ~ParallelDeflate();
    ParallelDeflate(const ParallelDeflate&) = delete;
    ParallelDeflate& operator=(const ParallelDeflate&) = delete;

    /// Appends input; may wait for the oldest block in flight. Rethrows what compressing a block
    /// threw (std::bad_alloc) and what the sink threw.
    void write(const unsigned char* data, size_t size);
    /// Appends `count` copies of `value`.
    void fill(unsigned char value, size_t count);
    /// Ends the input, waits for every block and hands the rest of the stream, with its Adler-32
    /// trailer, to the sink. Answers the whole stream's length in bytes.
    std::uint64_t finish();

    /// The input bytes of a block, for lines of `lineBytes` bytes.
    static size_t blockBytes(size_t lineBytes);

private:
    struct Block;

    std::shared_ptr<Block> takeBlock();
    template <typename Copy>
    void append(size_t size, Copy copy);
    void submit(bool last);
    void collectOldest();

    platform::ThreadPool& pool_;
    const size_t blockBytes_;
    const size_t maxInFlight_;
    Sink sink_;
    std::shared_ptr<Block> current_;
    std::deque<std::shared_ptr<Block>> inFlight_;
    std::vector<std::shared_ptr<Block>> spare_;
    std::shared_ptr<Block> previous_;  // the last block handed to a worker
    std::uint64_t length_ = 0;
    std::uint32_t adler_ = 1;

    std::mutex mutex_;
    std::condition_variable blockDone_;
};

}  // namespace tavrin
