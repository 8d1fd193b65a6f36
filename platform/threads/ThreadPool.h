#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace tavrin::platform {

/// A fixed set of worker threads running tasks in the order they were submitted. Work that runs at once
/// in several places of a process (the converter's page compression, for each conversion in flight)
/// goes to the process's shared pool, so that it shares the machine's cores instead of each starting
/// threads of its own.
class ThreadPool {
public:
    /// Starts `threads` workers (at least one).
    explicit ThreadPool(unsigned threads);
    /// Runs the tasks still queued, then joins the workers.
    ~ThreadPool();
    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;

    unsigned size() const { return static_cast<unsigned>(workers_.size()); }

    /// Queues a task; it runs on one of the workers. A task must not throw. Any thread.
    void submit(std::function<void()> task);

    /// The process's pool, started on first use with one worker per core this process may run on
    /// (its CPU affinity), at least one. It lives as long as the process.
    static ThreadPool& shared();
    static unsigned availableCores();

private:
    void run();

    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<std::function<void()>> tasks_;
    bool stopping_ = false;
    std::vector<std::thread> workers_;
};

}  // namespace tavrin::platform
