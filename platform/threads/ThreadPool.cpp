/*
 * Runs tasks on worker threads that share one mutex-guarded queue and a condition variable.
 * submit() appends a task and wakes one worker. Each worker takes tasks from the front and runs
 * them without holding the lock. The destructor sets stopping_, wakes every worker and joins them.
 * Workers leave only once the queue is empty.
 */
#include "platform/threads/ThreadPool.h"

#include <sched.h>

#include <algorithm>

namespace tavrin::platform {

ThreadPool::ThreadPool(unsigned threads) {
    // A request for 0 threads still starts one worker.
    threads = std::max(threads, 1u);
    workers_.reserve(threads);
    for (unsigned i = 0; i < threads; ++i) {
        workers_.emplace_back([this] { run(); });
    }
}

ThreadPool::~ThreadPool() {
    {
        std::lock_guard lock(mutex_);
        // Set under the lock, so a worker between its predicate check and its wait cannot miss the
        // notify.
        stopping_ = true;
    }
    ready_.notify_all();
    for (std::thread& worker : workers_) {
        worker.join();
    }
}

void ThreadPool::submit(std::function<void()> task) {
    {
        std::lock_guard lock(mutex_);
        tasks_.push_back(std::move(task));
    }
    ready_.notify_one();
}

void ThreadPool::run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        ready_.wait(lock, [&] { return stopping_ || !tasks_.empty(); });
        // Tasks are taken before stopping_ is honoured, so queued tasks still run during
        // destruction.
        if (tasks_.empty()) {
            return;  // stopping, and nothing left to run
        }
        std::function<void()> task = std::move(tasks_.front());
        tasks_.pop_front();
        // Unlocked while the task runs, so other workers and submitters proceed in parallel.
        lock.unlock();
        task();
        lock.lock();
    }
}

ThreadPool& ThreadPool::shared() {
    // Never destroyed: a conversion may still run on another thread while the process exits.
    static ThreadPool* pool = new ThreadPool(availableCores());
    return *pool;
}

unsigned ThreadPool::availableCores() {
    cpu_set_t set;
    CPU_ZERO(&set);
    // Counts only the cores in this process's affinity mask. A process limited to 2 of 8 cores
    // gets 2.
    if (::sched_getaffinity(0, sizeof set, &set) == 0) {
        return static_cast<unsigned>(std::max(CPU_COUNT(&set), 1));
    }
    // hardware_concurrency() may answer 0, so the result is raised to 1.
    return std::max(std::thread::hardware_concurrency(), 1u);
}

}  // namespace tavrin::platform
