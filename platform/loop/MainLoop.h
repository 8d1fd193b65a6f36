#pragma once

#include <boost/asio/io_context.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>

namespace tavrin::platform {

/// The process's main thread loop. Stores, observers, destinations' advertising and every file-watch
/// event run on it; other threads hand work to it with post().
///
/// One instance per process (shared()). The daemon runs it itself: run() blocks the calling thread,
/// which becomes the main thread, until stop() is called. The applications run another event loop on
/// their main thread (Qt's) and hand post() and postAfter() to it with setDriver(); run() is then not
/// used. post() may be called from any thread at any time.
class MainLoop {
public:
    /// Another event loop that owns the main thread and runs what the main loop is handed.
    class Driver {
    public:
        virtual ~Driver() = default;
        /// Runs fn on the main thread, after the work already queued. Called from any thread.
        virtual void post(std::function<void()> fn) = 0;
        /// Runs fn on the main thread once `delay` has passed. Called on the main thread.
        virtual void postAfter(std::chrono::milliseconds delay, std::function<void()> fn) = 0;
    };

    static MainLoop& shared();

    /// Hands all further work to `driver`; the calling thread is the main thread from now on. Called
    /// once, on the main thread, before any other thread posts work.
    void setDriver(std::unique_ptr<Driver> driver);

    /// Queues fn to run on the main thread, after the work already queued.
    void post(std::function<void()> fn);

    /// Runs fn on the main thread once `delay` has passed. Not cancellable: a caller that may be gone
    /// by then guards fn itself (a weak pointer). Called on the main thread.
    void postAfter(std::chrono::milliseconds delay, std::function<void()> fn);

    /// Runs queued work and waits for more until stop(). Keeps running when no work is queued.
    void run();

    /// Makes run() return once the handler in progress ends. Thread-safe.
    void stop();

    /// Runs queued work until none is left or `until` answers true, for at most timeoutMs; for tests
    /// driving the loop from their own thread. Answers until().
    bool runUntil(const std::function<bool()>& until, int timeoutMs);

    /// True on the thread that is inside run() or runUntil(), or that installed a driver.
    bool isMainThread() const;

    /// For Asio-based layers that need the io_context itself (the daemon's HTTP and CUPS layers).
    /// Work queued on it runs only where run() runs, so layers that the applications use too go
    /// through post() and postAfter() instead.
    boost::asio::io_context& context() { return context_; }

private:
    MainLoop() = default;
    boost::asio::io_context context_;
    std::unique_ptr<Driver> driver_;
    std::thread::id driverThread_;
};

}  // namespace tavrin::platform
