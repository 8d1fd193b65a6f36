#pragma once

#include <boost/asio/io_context.hpp>

#include <functional>

namespace tavrin::platform {

/// The process's main thread loop. Stores, observers, destinations' advertising and every file-watch
/// event run on it; other threads hand work to it with post().
///
/// One instance per process (shared()). run() blocks the calling thread, which becomes the main
/// thread, until stop() is called; post() may be called from any thread at any time.
class MainLoop {
public:
    static MainLoop& shared();

    /// Queues fn to run on the main thread, after the work already queued.
    void post(std::function<void()> fn);

    /// Runs queued work and waits for more until stop(). Keeps running when no work is queued.
    void run();

    /// Makes run() return once the handler in progress ends. Thread-safe.
    void stop();

    /// Runs queued work until none is left or `until` answers true, for at most timeoutMs; for tests
    /// driving the loop from their own thread. Answers until().
    bool runUntil(const std::function<bool()>& until, int timeoutMs);

    /// True on the thread that is inside run() or runUntil().
    bool isMainThread() const;

    /// For Asio-based layers that need the io_context itself (timers, descriptors).
    boost::asio::io_context& context() { return context_; }

private:
    MainLoop() = default;
    boost::asio::io_context context_;
};

}  // namespace tavrin::platform
