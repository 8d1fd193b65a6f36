/*
 * Compresses byte streams on one background thread while the owning thread keeps producing. The
 * owner copies each job's input into chunks of 256 KiB and queues every full chunk; the worker
 * pops items in order and feeds them through the job's Pl_Flate into its GrowingSink. `mutex_`
 * guards the queue, the spare chunks, `stopping_` and each job's `done`. The three condition
 * variables wake the worker on new items, the producer when the queue has room, and result() when
 * a job's last item has been processed. A job's calls go start, any writes or fills, finish, then
 * result.
 */
#include "urftopdf/FlateWorker.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <qpdf/Pipeline.hh>
#include <qpdf/Pl_Flate.hh>

namespace tavrin {

namespace {

// End of the Flate pipeline: collects the compressed bytes in one block grown with realloc, which can
// grow large blocks in place, so the bytes are never held twice; the block becomes the Buffer given
// to the image stream.
class GrowingSink : public Pipeline {
public:
    GrowingSink() : Pipeline("psink", nullptr) {}
    ~GrowingSink() override { std::free(data_); }

    void write(unsigned char const* data, size_t len) override {
        if (size_ + len > capacity_) {
            // The new capacity is the largest of the exact need, double the old capacity and 64
            // KiB; from size 64 KiB, a 10-byte write asks for 131072 bytes.
            size_t capacity = std::max({size_ + len, capacity_ * 2, size_t{64 * 1024}});
            auto* grown = static_cast<unsigned char*>(std::realloc(data_, capacity));
            // realloc leaves the old block valid on failure, so the destructor still frees it;
            // process() catches the exception into the job's error.
            if (grown == nullptr) {
                throw std::bad_alloc();
            }
            data_ = grown;
            capacity_ = capacity;
        }
        std::memcpy(data_ + size_, data, len);
        size_ += len;
    }
    void finish() override {}

    // Hands the collected bytes over as a Buffer that frees them when the last holder lets go.
    std::shared_ptr<Buffer> take() {
        // Shrinks the block to the exact size when there is slack. If shrinking fails the larger
        // block is kept, which is still valid; size 0 skips it.
        if (size_ > 0 && size_ < capacity_) {
            if (auto* shrunk = static_cast<unsigned char*>(std::realloc(data_, size_))) {
                data_ = shrunk;
            }
        }
        unsigned char* data = data_;
        size_t size = size_;
        // Resets the sink so its destructor does not free the bytes handed over.
        data_ = nullptr;
        size_ = capacity_ = 0;
        try {
            return std::shared_ptr<Buffer>(new Buffer(data, size), [data](Buffer* buffer) {
                delete buffer;  // does not own `data`
                std::free(data);
            });
        } catch (...) {
            std::free(data);
            throw;
        }
    }

private:
    unsigned char* data_ = nullptr;
    size_t size_ = 0;
    size_t capacity_ = 0;
};

}  // namespace

class FlateWorker::Job {
public:
    // Deflates into `sink` through a 64 KiB output buffer.
    Job() : flate("pflate", &sink, Pl_Flate::a_deflate, 65536) {}

    // Producer side (owning thread).
    std::vector<unsigned char> chunk;

    // Worker side until `done`, then the owning thread's.
    GrowingSink sink;
    Pl_Flate flate;
    std::shared_ptr<Buffer> result;
    std::exception_ptr error;
    bool done = false;  // guarded by the worker's mutex
};

// `thread_` is declared last, so the mutex, condition variables and queue exist before run()
// starts using them.
FlateWorker::FlateWorker() : thread_([this] { run(); }) {}

FlateWorker::~FlateWorker() {
    {
        std::lock_guard lock(mutex_);
        // Set under the lock so the worker cannot check its predicate, miss the flag and then
        // sleep through the notify.
        stopping_ = true;
    }
    itemsReady_.notify_all();
    thread_.join();
}

std::shared_ptr<FlateWorker::Job> FlateWorker::start() {
    return std::make_shared<Job>();
}

void FlateWorker::write(const std::shared_ptr<Job>& jobHandle, const unsigned char* data, size_t size) {
    Job& job = *jobHandle;
    while (size > 0) {
        // A capacity of 0 means a new job or a chunk just moved into the queue; a recycled chunk
        // is taken before allocating.
        if (job.chunk.capacity() == 0) {
            std::lock_guard lock(mutex_);
            if (!spare_.empty()) {
                job.chunk = std::move(spare_.back());
                spare_.pop_back();
            }
        }
        // Reserving the whole chunk up front means the inserts below never reallocate.
        if (job.chunk.capacity() < kChunkSize) {
            job.chunk.reserve(kChunkSize);
        }
        // With 200 KiB in the chunk and 100 KiB arriving, 56 KiB fills it and is submitted, and
        // the other 44 KiB starts the next chunk.
        size_t take = std::min(size, kChunkSize - job.chunk.size());
        job.chunk.insert(job.chunk.end(), data, data + take);
        data += take;
        size -= take;
        // Only full chunks go out here; a partial chunk waits for finish(), which sends it,
        // possibly empty, with `last` set.
        if (job.chunk.size() == kChunkSize) {
            submit(jobHandle, false);
        }
    }
}

void FlateWorker::fill(const std::shared_ptr<Job>& job, unsigned char value, size_t count) {
    unsigned char block[4096];
    std::memset(block, value, sizeof block);
    while (count > 0) {
        size_t take = std::min(count, sizeof block);
        write(job, block, take);
        count -= take;
    }
}

void FlateWorker::finish(const std::shared_ptr<Job>& job) {
    submit(job, true);
}

std::shared_ptr<Buffer> FlateWorker::result(const std::shared_ptr<Job>& job) {
    std::unique_lock lock(mutex_);
    jobDone_.wait(lock, [&] { return job->done; });
    lock.unlock();
    if (job->error) {
        std::rethrow_exception(job->error);
    }
    return job->result;
}

void FlateWorker::submit(const std::shared_ptr<Job>& job, bool last) {
    std::unique_lock lock(mutex_);
    // Blocks once four items wait, which bounds the memory a job holds to a few chunks whatever
    // its size.
    spaceFree_.wait(lock, [&] { return queue_.size() < kMaxQueued; });
    queue_.push_back(Item{job, std::move(job->chunk), last});
    // Leaves the job with a chunk of capacity 0, so its next write takes a spare chunk or
    // allocates.
    job->chunk = std::vector<unsigned char>();
    lock.unlock();
    itemsReady_.notify_one();
}

void FlateWorker::process(Item& item) {
    Job& job = *item.job;
    // After the first failure the job's remaining chunks are skipped; result() rethrows that
    // failure.
    if (job.error) {
        return;
    }
    try {
        if (!item.chunk.empty()) {
            job.flate.write(item.chunk.data(), item.chunk.size());
        }
        if (item.last) {
            job.flate.finish();
            job.result = job.sink.take();
        }
    } catch (...) {
        job.error = std::current_exception();
    }
}

void FlateWorker::run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        itemsReady_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
        if (stopping_) {
            return;
        }
        Item item = std::move(queue_.front());
        queue_.pop_front();
        lock.unlock();
        spaceFree_.notify_one();

        process(item);

        lock.lock();
        // `done` is set under the lock only after process() has stored the result or error, so
        // result() reads them complete.
        if (item.last) {
            item.job->done = true;
            jobDone_.notify_all();
        }
        item.chunk.clear();
        // Keeps only chunks of exactly the reserved size, and at most five of them.
        if (item.chunk.capacity() == kChunkSize && spare_.size() < kMaxQueued + 1) {
            spare_.push_back(std::move(item.chunk));
        }
    }
}

}  // namespace tavrin
