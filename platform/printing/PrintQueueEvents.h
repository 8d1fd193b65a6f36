#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace tavrin::platform {

/// Follows the CUPS scheduler's own printer events (a queue or class added or deleted) through an IPP
/// subscription of this process, so that a queue change is known within about a second, whether or not
/// cupsd has saved its configuration files yet.
///
/// A thread of its own makes the subscription (Create-Printer-Subscriptions, pull method "ippget"),
/// pulls its events (Get-Notifications: cupsd answers at once, so it asks every pollInterval; one small
/// request on an open connection), renews its lease in time, and cancels it when stopped. A subscription
/// that is lost (cupsd restarted, the lease ran out, the connection closed) is made anew, and one that
/// cannot be made is tried again later: while there is none, `changed` is not called, and the owner
/// relies on another source (the configuration folders).
///
/// `changed` runs on that thread whenever the queues may have changed: after each batch of events and
/// after each subscription made (events may have been missed before it). `following` runs on that thread
/// when the subscription is made (true) or lost (false). Neither may call stop().
class PrintQueueEvents {
public:
    struct Options {
        std::chrono::milliseconds pollInterval{1000};
        std::chrono::seconds leaseDuration{120};  // a process that dies leaves a subscription this long
        std::chrono::milliseconds longestRetryDelay{10000};
    };

    PrintQueueEvents(std::function<void()> changed, std::function<void(bool)> following);
    PrintQueueEvents(std::function<void()> changed, std::function<void(bool)> following, Options options);
    /// stop().
    ~PrintQueueEvents();
    PrintQueueEvents(const PrintQueueEvents&) = delete;
    PrintQueueEvents& operator=(const PrintQueueEvents&) = delete;

    /// Starts the thread (once; later calls do nothing). Returns at once.
    void start();

    /// Ends the thread and cancels the subscription (Cancel-Subscription), so that cupsd keeps none for
    /// this process. Waits for a cupsd that does not answer a few seconds at most. Idempotent; not from
    /// the callbacks.
    void stop();

    /// stop() for every instance of this process, for exit paths that end the process without running
    /// destructors (std::_Exit). exit() calls it too.
    static void stopAll();

    /// The subscription's id while one is held, else 0.
    int subscriptionId() const;

private:
    void run();
    bool waitFor(std::chrono::milliseconds delay);  // false once stop() was called

    std::function<void()> changed_;
    std::function<void(bool)> following_;
    Options options_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::atomic<bool> stopping_ = false;
    bool started_ = false;
    int subscriptionId_ = 0;
    std::thread thread_;
};

}  // namespace tavrin::platform
