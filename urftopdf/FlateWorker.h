#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <qpdf/Buffer.hh>
#include <thread>
#include <vector>

namespace tavrin {

// Compresses page rasters with QPDF's Flate pipeline on one worker thread, while the caller goes on
// decoding. Each job is one Flate stream, fed in order in as many pieces as the caller likes; the
// compressed bytes are exactly those of writing the whole raster into one Pl_Flate at once. Jobs run
// one after the other in the order they were started. At most a few small chunks wait in the queue,
// so memory stays bounded whatever the size of a page.
//
// Every member function is called from the owning thread only.
class FlateWorker {
public:
    class Job;

    FlateWorker();
    // Drops the work still queued and joins the worker thread.
    ~FlateWorker();
    FlateWorker(const FlateWorker&) = delete;
    FlateWorker& operator=(const FlateWorker&) = delete;

    // Starts a new stream. Throws std::bad_alloc when memory runs out.
    std::shared_ptr<Job> start();
    // Appends bytes to the job's stream; blocks while the queue is full.
    void write(const std::shared_ptr<Job>& job, const unsigned char* data, size_t size);
    // Appends `count` copies of `value`.
    void fill(const std::shared_ptr<Job>& job, unsigned char value, size_t count);
    // Ends the job's input; the compression completes in the background.
    void finish(const std::shared_ptr<Job>& job);
    // Waits for the finished job and answers its compressed bytes; rethrows what compressing threw.
    std::shared_ptr<Buffer> result(const std::shared_ptr<Job>& job);

private:
    struct Item {
        std::shared_ptr<Job> job;
        std::vector<unsigned char> chunk;
        bool last = false;
    };

    void submit(const std::shared_ptr<Job>& job, bool last);
    void run();
    static void process(Item& item);

    static constexpr size_t kChunkSize = 256 * 1024;
    static constexpr size_t kMaxQueued = 4;

    std::mutex mutex_;
    std::condition_variable itemsReady_;
    std::condition_variable spaceFree_;
    std::condition_variable jobDone_;
    std::deque<Item> queue_;
    std::vector<std::vector<unsigned char>> spare_;  // recycled chunks
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace tavrin
