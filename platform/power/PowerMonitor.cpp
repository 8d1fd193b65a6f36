/*
 * Follows logind's PrepareForSleep signal on the system bus on a thread of its own and hands the
 * announcements that count to the main loop. start() opens the bus, adds the owner-change match
 * before the sleep match, asks the bus driver for logind's current unique name, then starts
 * runThread, which drives sd-bus until the destructor writes the eventfd. The bus-thread handlers
 * check each signal's sender against logindOwner_ and post the event to the Relay. On the main
 * thread, the Relay keeps the wake-after-sleep rule and spaces wakes by the interval with a timer.
 */
#include "platform/power/PowerMonitor.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <optional>
#include <system_error>

#include "platform/diagnostics/Diagnostics.h"
#include "platform/loop/MainLoop.h"

namespace tavrin::platform {

namespace {

constexpr const char* kLogind = "org.freedesktop.login1";
constexpr const char* kBusDriver = "org.freedesktop.DBus";

// The bus daemon delivers these broadcasts only from the names' owners; a signal addressed to this
// connection passes them all the same, hence the sender checks in the handlers.
constexpr const char* kSleepMatch =
    "type='signal',sender='org.freedesktop.login1',interface='org.freedesktop.login1.Manager',"
    "member='PrepareForSleep',path='/org/freedesktop/login1'";
constexpr const char* kOwnerMatch =
    "type='signal',sender='org.freedesktop.DBus',interface='org.freedesktop.DBus',"
    "member='NameOwnerChanged',path='/org/freedesktop/DBus',arg0='org.freedesktop.login1'";

// An empty unique name means no owner is known, so every signal is refused until one is; a message
// without a sender is refused too.
bool sentBy(sd_bus_message* message, const std::string& uniqueName) {
    const char* sender = sd_bus_message_get_sender(message);
    return sender && !uniqueName.empty() && uniqueName == sender;
}

}  // namespace

// The announcements that count, on the main thread: the wake-after-sleep rule and the wake interval.
class PowerMonitor::Relay : public std::enable_shared_from_this<Relay> {
public:
    Relay(Handler handler, std::chrono::milliseconds wakeInterval)
        : handler_(std::move(handler)), wakeInterval_(wakeInterval) {}

    // A sleep goes on at once; a wake counts only after a sleep, so a second wake in a row is
    // dropped, and a counted wake is held for handOnHeldWake to send now or later.
    void take(Event event) {
        if (event == Event::willSleep) {
            asleep_ = true;
            handler_(event);
            return;
        }
        if (!asleep_) {
            return;
        }
        asleep_ = false;
        wakeHeld_ = true;
        handOnHeldWake();
    }

private:
    using Clock = std::chrono::steady_clock;

    // Example with a 10000 ms interval: a wake handed on at t=0, then one at t=3000 is held and a
    // timer set for 7000 ms; a wake at t=5000 finds the timer set and merges into the held one; at
    // t=10000 the timer sends it and lastWake_ becomes 10000.
    void handOnHeldWake() {
        if (!wakeHeld_) {
            return;
        }
        const auto now = Clock::now();
        if (lastWake_ && now < *lastWake_ + wakeInterval_) {
            if (!timerSet_) {
                timerSet_ = true;
                // Rounded up so the timer fires no earlier than the interval's end.
                const auto delay =
                    std::chrono::ceil<std::chrono::milliseconds>(*lastWake_ + wakeInterval_ - now);
                // Held weakly: a timer that fires after the relay is released does nothing.
                MainLoop::shared().postAfter(delay, [weakSelf = weak_from_this()] {
                    if (const auto self = weakSelf.lock()) {
                        // Cleared first so that handOnHeldWake may set a new timer if the interval
                        // has still not ended.
                        self->timerSet_ = false;
                        self->handOnHeldWake();
                    }
                });
            }
            return;
        }
        wakeHeld_ = false;
        lastWake_ = now;
        handler_(Event::didWake);
    }

    Handler handler_;
    std::chrono::milliseconds wakeInterval_;
    // True between a sleep and the next counted wake.
    bool asleep_ = false;
    bool wakeHeld_ = false;
    bool timerSet_ = false;
    // Empty until the first wake is handed on, so that one goes at once.
    std::optional<Clock::time_point> lastWake_;
};

// The bus thread's handlers of the two signals.
struct PowerMonitor::Signals {
    static int onNameOwnerChanged(sd_bus_message* message, void* userdata, sd_bus_error* error);
    static int onPrepareForSleep(sd_bus_message* message, void* userdata, sd_bus_error* error);
};

// Runs on the bus thread. newOwner is empty when logind left the bus, which stops every sleep
// signal from counting until a new owner appears.
int PowerMonitor::Signals::onNameOwnerChanged(sd_bus_message* message, void* userdata, sd_bus_error*) {
    auto& monitor = *static_cast<PowerMonitor*>(userdata);
    const char* sender = sd_bus_message_get_sender(message);
    const char* name = nullptr;
    const char* oldOwner = nullptr;
    const char* newOwner = nullptr;
    // A signal addressed to this connection passes the match rule, so sender and name are checked
    // again here.
    if (!sender || std::strcmp(sender, kBusDriver) != 0 ||
        sd_bus_message_read(message, "sss", &name, &oldOwner, &newOwner) < 0 ||
        std::strcmp(name, kLogind) != 0) {
        return 0;
    }
    try {
        // Assigning may throw (allocation), and no exception may cross sd-bus's C code.
        monitor.logindOwner_ = newOwner;
    } catch (...) {
        Diagnostics::reportCurrentException("PowerMonitor logind owner");
        monitor.logindOwner_.clear();  // no signal counts until the next change: better than a wrong owner
    }
    return 0;
}

int PowerMonitor::Signals::onPrepareForSleep(sd_bus_message* message, void* userdata, sd_bus_error*) {
    auto& monitor = *static_cast<PowerMonitor*>(userdata);
    int sleeping = 0;
    if (!sentBy(message, monitor.logindOwner_) || sd_bus_message_read(message, "b", &sleeping) < 0) {
        return 0;
    }
    // No exception may cross sd-bus's C code: a failure (an allocation under memory pressure) drops
    // this one notice.
    try {
        const auto event = sleeping ? Event::willSleep : Event::didWake;
        // relay_ is set before the thread starts; the weak pointer makes a post that runs after
        // the monitor is gone do nothing.
        MainLoop::shared().post([relay = std::weak_ptr<Relay>(monitor.relay_), event] {
            if (const auto receiver = relay.lock()) {
                receiver->take(event);
            }
        });
    } catch (...) {
        Diagnostics::reportCurrentException("PowerMonitor sleep notice");
    }
    return 0;
}

const char* PowerMonitor::nameOf(Event event) {
    return event == Event::willSleep ? "willSleep" : "didWake";
}

PowerMonitor::PowerMonitor(std::chrono::milliseconds wakeInterval) : wakeInterval_(wakeInterval) {}

// A second call while the bus is open keeps the first handler; a failed call leaves bus_ null, so
// a later call tries again with a new Relay.
PowerMonitor::Status PowerMonitor::start(Handler handler, std::string* detail) {
    if (bus_) {
        return Status::following;
    }
    relay_ = std::make_shared<Relay>(std::move(handler), wakeInterval_);
    int result = sd_bus_open_system(&bus_);
    // The owner's changes are followed before it is asked for, so that no change falls in between.
    if (result >= 0) {
        result = sd_bus_add_match(bus_, &ownerSlot_, kOwnerMatch, Signals::onNameOwnerChanged, this);
    }
    if (result >= 0) {
        result = sd_bus_add_match(bus_, &slot_, kSleepMatch, Signals::onPrepareForSleep, this);
    }
    if (result < 0) {
        if (detail) {
            *detail = std::generic_category().message(-result);
        }
        // Each unref answers null, resetting the fields.
        slot_ = sd_bus_slot_unref(slot_);
        ownerSlot_ = sd_bus_slot_unref(ownerSlot_);
        bus_ = sd_bus_flush_close_unref(bus_);
        return Status::noBus;
    }
    sd_bus_message* reply = nullptr;
    const char* owner = nullptr;
    if (sd_bus_call_method(bus_, kBusDriver, "/org/freedesktop/DBus", kBusDriver, "GetNameOwner", nullptr,
                           &reply, "s", kLogind) >= 0 &&
        sd_bus_message_read(reply, "s", &owner) >= 0) {
        logindOwner_ = owner;  // else none (NameHasNoOwner): its NameOwnerChanged will tell
    }
    sd_bus_message_unref(reply);
    // Written by the destructor to wake the thread's poll and end it.
    wakeFd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    thread_ = std::thread([this] { runThread(); });
    return logindOwner_.empty() ? Status::followingWithoutLogind : Status::following;
}

// Adapts a delegate to a handler that locks it for each event.
PowerMonitor::Status PowerMonitor::start(std::weak_ptr<PowerMonitorDelegate> delegate, std::string* detail) {
    return start(
        [delegate = std::move(delegate)](Event event) {
            const auto receiver = delegate.lock();
            if (!receiver) {
                return;
            }
            if (event == Event::willSleep) {
                receiver->receiveSleepNote(nameOf(event));
            } else {
                receiver->receiveWakeNote(nameOf(event));
            }
        },
        detail);
}

// The thread is woken and joined before the bus is closed, since it is the bus's only user; slots
// go before the bus.
PowerMonitor::~PowerMonitor() {
    if (thread_.joinable()) {
        const uint64_t one = 1;
        [[maybe_unused]] auto written = write(wakeFd_, &one, sizeof one);
        thread_.join();
    }
    if (wakeFd_ >= 0) {
        close(wakeFd_);
    }
    sd_bus_slot_unref(slot_);
    sd_bus_slot_unref(ownerSlot_);
    sd_bus_flush_close_unref(bus_);
}

void PowerMonitor::runThread() {
    // The bus is used only by this thread from now on.
    for (;;) {
        int processed;
        // Each positive result is one message handled; zero means nothing is left to process.
        while ((processed = sd_bus_process(bus_, nullptr)) > 0) {
        }
        if (processed < 0) {
            return;  // the bus went away
        }
        pollfd fds[2] = {{sd_bus_get_fd(bus_), static_cast<short>(sd_bus_get_events(bus_)), 0},
                         {wakeFd_, POLLIN, 0}};
        uint64_t usec = 0;
        int timeoutMs = -1;
        // A positive result with a finite value means a pending call has a deadline; rather than
        // converting it, the loop wakes within a second to let sd-bus act on it.
        if (sd_bus_get_timeout(bus_, &usec) > 0 && usec != UINT64_MAX) {
            timeoutMs = 1000;  // a pending call's deadline: look again soon
        }
        // An interrupted poll just goes round again.
        if (poll(fds, 2, timeoutMs) < 0 && errno != EINTR) {
            return;
        }
        // Any event on the eventfd, error included, ends the thread.
        if (fds[1].revents) {
            return;
        }
    }
}

}  // namespace tavrin::platform
