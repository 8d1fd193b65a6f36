/*
 * Builds one zlib stream from deflate blocks compressed in parallel. append() fills the current
 * block, submit() sends a full block to the pool and queues it in `inFlight_`, and collectOldest()
 * waits for the front block, passes its output to the sink, folds its Adler-32 into the total and
 * keeps it for reuse. `previous_` supplies each new block's preset dictionary. finish() submits
 * the final block, drains the rest and writes the trailer. `mutex_` guards the blocks' `done`
 * flags; a block's output and error are read only after `done` is seen set.
 */
#include "urftopdf/ParallelDeflate.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <exception>
#include <new>

#include "platform/threads/ThreadPool.h"

namespace tavrin {

namespace {

constexpr size_t kBlockTarget = 256 * 1024;
// The largest window deflate uses (window bits 15), and so the most history a preset dictionary
// can give.
constexpr size_t kWindow = 32 * 1024;
constexpr size_t kMostInFlight = 16;
// Deflate with a 32 KiB window at the default level: the header zlib itself writes for it.
constexpr unsigned char kZlibHeader[2] = {0x78, 0x9C};

}  // namespace

struct ParallelDeflate::Block {
    // Input and dictionary are allocated at their fixed sizes; the output buffer is allocated on
    // demand in compress().
    explicit Block(size_t capacity)
        : input(new unsigned char[capacity]), dictionary(new unsigned char[kWindow]) {}

    std::unique_ptr<unsigned char[]> input;
    size_t inputSize = 0;
    std::unique_ptr<unsigned char[]> dictionary;
    size_t dictionarySize = 0;
    bool last = false;

    // Written by the worker; read by the producer once `done` is set under the mutex.
    std::unique_ptr<unsigned char[]> output;
    size_t outputCapacity = 0;
    size_t outputSize = 0;
    // 1 is the Adler-32 of no input, the start value adler32 and adler32_combine expect.
    uLong adler = 1;
    std::exception_ptr error;
    bool done = false;
};

namespace {

// Each worker thread's raw deflate state, made once and reset for every block.
class Deflater {
public:
    Deflater() {
        // Negative window bits select raw deflate with no zlib header or trailer; the class writes
        // those once for the whole stream.
        if (deflateInit2(&stream_, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
            throw std::bad_alloc();
        }
    }
    ~Deflater() { deflateEnd(&stream_); }
    Deflater(const Deflater&) = delete;
    Deflater& operator=(const Deflater&) = delete;

    template <typename Block>
    void compress(Block& block) {
        // Resetting keeps the allocations but clears the history; the dictionary then restores the
        // 32 KiB before the block, so matches can reach back across the block boundary.
        deflateReset(&stream_);
        if (block.dictionarySize > 0) {
            deflateSetDictionary(&stream_, block.dictionary.get(), static_cast<uInt>(block.dictionarySize));
        }
        // Room for the worst case, plus the sync flush's empty stored block.
        const size_t bound = deflateBound(&stream_, static_cast<uLong>(block.inputSize)) + 64;
        if (block.outputCapacity < bound) {
            block.output.reset(new unsigned char[bound]);
            block.outputCapacity = bound;
        }
        stream_.next_in = block.input.get();
        stream_.avail_in = static_cast<uInt>(block.inputSize);
        stream_.next_out = block.output.get();
        stream_.avail_out = static_cast<uInt>(block.outputCapacity);
        // A sync flush ends a block on a byte boundary so the next block's output can follow it
        // directly; only the last block ends the deflate stream.
        const int flush = block.last ? Z_FINISH : Z_SYNC_FLUSH;
        for (;;) {
            const int result = deflate(&stream_, flush);
            const bool complete =
                block.last ? result == Z_STREAM_END : stream_.avail_in == 0 && stream_.avail_out > 0;
            if (complete) {
                break;
            }
            if (result != Z_OK && result != Z_BUF_ERROR) {
                throw std::bad_alloc();  // not expected with valid arguments
            }
            // Out of room after all: grow, and go on where deflate stopped.
            const size_t used = block.outputCapacity - stream_.avail_out;
            // Doubles the buffer and carries over what was already written.
            const size_t grown = block.outputCapacity * 2;
            std::unique_ptr<unsigned char[]> bigger(new unsigned char[grown]);
            std::memcpy(bigger.get(), block.output.get(), used);
            block.output = std::move(bigger);
            block.outputCapacity = grown;
            stream_.next_out = block.output.get() + used;
            stream_.avail_out = static_cast<uInt>(grown - used);
        }
        block.outputSize = block.outputCapacity - stream_.avail_out;
        // Each block's Adler-32 starts from 1 and is combined into the stream's checksum in
        // collectOldest().
        block.adler = adler32(1, block.input.get(), static_cast<uInt>(block.inputSize));
    }

private:
    z_stream stream_{};
};

}  // namespace

// For 3000-byte lines, 262144 / 3000 = 87 lines, so 261000 bytes; lengths of 0 or above 256 KiB
// give 262144, which cuts long lines.
size_t ParallelDeflate::blockBytes(size_t lineBytes) {
    if (lineBytes == 0 || lineBytes > kBlockTarget) {
        return kBlockTarget;
    }
    return kBlockTarget / lineBytes * lineBytes;
}

ParallelDeflate::ParallelDeflate(platform::ThreadPool& pool, size_t lineBytes, Sink sink)
    : pool_(pool),
      blockBytes_(blockBytes(lineBytes)),
      maxInFlight_(std::clamp<size_t>(2 * size_t{pool.size()}, 2, kMostInFlight)),
      sink_(std::move(sink)) {
    // The header goes out before any block's output.
    sink_(kZlibHeader, sizeof kZlibHeader);
    length_ = sizeof kZlibHeader;
}

ParallelDeflate::~ParallelDeflate() {
    std::unique_lock lock(mutex_);
    // Workers still touch `mutex_` and `blockDone_` through `this`, so the object must outlive
    // every block it queued.
    blockDone_.wait(lock, [&] {
        return std::all_of(inFlight_.begin(), inFlight_.end(), [](const auto& block) { return block->done; });
    });
}

std::shared_ptr<ParallelDeflate::Block> ParallelDeflate::takeBlock() {
    std::shared_ptr<Block> block;
    // A recycled block keeps its output buffer, which compress() reuses when large enough.
    if (!spare_.empty()) {
        block = std::move(spare_.back());
        spare_.pop_back();
    } else {
        block = std::make_shared<Block>(blockBytes_);
    }
    block->inputSize = 0;
    block->last = false;
    block->done = false;
    block->error = nullptr;
    // The dictionary: the last 32 KiB of the input so far, all in the previous block (a block holds more
    // than that whenever another follows it). That block may be in flight: it is only read there.
    block->dictionarySize = 0;
    if (previous_) {
        const size_t keep = std::min(kWindow, previous_->inputSize);
        std::memcpy(block->dictionary.get(), previous_->input.get() + previous_->inputSize - keep, keep);
        block->dictionarySize = keep;
    }
    return block;
}

template <typename Copy>
void ParallelDeflate::append(size_t size, Copy copy) {
    while (size > 0) {
        // A full block is submitted only once more input arrives, so the block that turns out to
        // be last can be sent by finish() marked `last`.
        if (current_ && current_->inputSize == blockBytes_) {
            submit(false);  // only now: the stream's last block is finished differently
        }
        if (!current_) {
            current_ = takeBlock();
        }
        const size_t take = std::min(size, blockBytes_ - current_->inputSize);
        copy(current_->input.get() + current_->inputSize, take);
        current_->inputSize += take;
        size -= take;
    }
}

void ParallelDeflate::write(const unsigned char* data, size_t size) {
    append(size, [&](unsigned char* to, size_t take) {
        std::memcpy(to, data, take);
        data += take;
    });
}

void ParallelDeflate::fill(unsigned char value, size_t count) {
    append(count, [&](unsigned char* to, size_t take) { std::memset(to, value, take); });
}

void ParallelDeflate::submit(bool last) {
    // Makes room by collecting the oldest blocks, which is also where compressed bytes reach the
    // sink.
    while (inFlight_.size() >= maxInFlight_) {
        collectOldest();
    }
    std::shared_ptr<Block> block = std::move(current_);
    block->last = last;
    // Recorded before the task is queued, so the next takeBlock() copies its dictionary from this
    // block's input, which the worker only reads.
    previous_ = block;

    inFlight_.push_back(block);
    try {
        pool_.submit([this, block] {
            try {
                // Each pool thread makes its deflate state on first use; a failure to make it is
                // caught below as the block's error.
                static thread_local Deflater deflater;
                deflater.compress(*block);
            } catch (...) {
                block->error = std::current_exception();
            }
            std::lock_guard lock(mutex_);
            // Set under the mutex after compressing, so the producer sees the output or error
            // complete.
            block->done = true;
            blockDone_.notify_all();
        });
    } catch (...) {
        // The block is already out of `current_`, so it is dropped along with the failed
        // submission.
        inFlight_.pop_back();  // never queued: nothing to wait for
        throw;
    }
}

void ParallelDeflate::collectOldest() {
    std::shared_ptr<Block> block = inFlight_.front();
    {
        std::unique_lock lock(mutex_);
        blockDone_.wait(lock, [&] { return block->done; });
    }
    inFlight_.pop_front();
    if (block->error) {
        // The failed block is already off the queue and is not reused.
        std::rethrow_exception(block->error);
    }
    sink_(block->output.get(), block->outputSize);
    length_ += block->outputSize;
    adler_ = static_cast<std::uint32_t>(
        adler32_combine(adler_, block->adler, static_cast<z_off_t>(block->inputSize)));
    spare_.push_back(std::move(block));
}

std::uint64_t ParallelDeflate::finish() {
    if (!current_) {
        // With no input, an empty final block still closes the deflate stream properly.
        current_ = takeBlock();  // nothing was written
    }
    submit(true);
    while (!inFlight_.empty()) {
        collectOldest();
    }
    // The Adler-32 trailer is stored most significant byte first.
    const unsigned char trailer[4] = {
        static_cast<unsigned char>(adler_ >> 24), static_cast<unsigned char>(adler_ >> 16),
        static_cast<unsigned char>(adler_ >> 8), static_cast<unsigned char>(adler_)};
    sink_(trailer, sizeof trailer);
    length_ += sizeof trailer;
    // The length counts the header, every block's output and the trailer.
    return length_;
}

}  // namespace tavrin
