/*
 * Runs work on the main thread, either through its own io_context or through an installed Driver.
 * post() and postAfter() send work to the Driver whenever one is set. A thread-local flag, set by
 * LoopScope for as long as run() or runUntil() lasts, tells isMainThread() which thread is inside
 * the loop.
 */
#include "platform/loop/MainLoop.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <thread>

namespace tavrin::platform {

namespace {
thread_local bool insideLoop = false;

struct LoopScope {
    LoopScope() { insideLoop = true; }
    ~LoopScope() { insideLoop = false; }
};
}  // namespace

MainLoop& MainLoop::shared() {
    static MainLoop* loop = new MainLoop();  // never destroyed: work may still be posted at exit
    return *loop;
}

void MainLoop::setDriver(std::unique_ptr<Driver> driver) {
    driver_ = std::move(driver);
    driverThread_ = std::this_thread::get_id();
}

void MainLoop::post(std::function<void()> fn) {
    if (driver_) {
        driver_->post(std::move(fn));
        return;
    }
    boost::asio::post(context_, std::move(fn));
}

void MainLoop::postAfter(std::chrono::milliseconds delay, std::function<void()> fn) {
    if (driver_) {
        driver_->postAfter(delay, std::move(fn));
        return;
    }
    auto timer = std::make_shared<boost::asio::steady_timer>(context_, delay);
    // The shared_ptr captured in the handler keeps the timer alive until it completes. A wait that
    // ends with an error does not run fn.
    timer->async_wait([timer, fn = std::move(fn)](const boost::system::error_code& error) {
        if (!error) {
            fn();
        }
    });
}

void MainLoop::run() {
    LoopScope scope;
    // The work guard keeps run() from returning when the queue empties. restart() clears the
    // stopped state left by an earlier stop().
    auto guard = boost::asio::make_work_guard(context_);
    context_.restart();
    context_.run();
}

void MainLoop::stop() {
    context_.stop();
}

bool MainLoop::runUntil(const std::function<bool()>& until, int timeoutMs) {
    LoopScope scope;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!until()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        context_.restart();
        // poll() runs only handlers that are ready and never blocks. When none ran, a 2 ms sleep
        // avoids spinning while until() and the deadline are checked again.
        if (context_.poll() == 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
    return true;
}

bool MainLoop::isMainThread() const {
    return insideLoop || (driver_ && std::this_thread::get_id() == driverThread_);
}

}  // namespace tavrin::platform
