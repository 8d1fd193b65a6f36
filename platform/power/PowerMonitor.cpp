#include "platform/power/PowerMonitor.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <system_error>

#include "platform/diagnostics/Diagnostics.h"
#include "platform/loop/MainLoop.h"

namespace tavrin::platform {

namespace {

constexpr const char* kMatch =
    "type='signal',interface='org.freedesktop.login1.Manager',member='PrepareForSleep',"
    "path='/org/freedesktop/login1'";

int onPrepareForSleep(sd_bus_message* message, void* userdata, sd_bus_error*) {
    int sleeping = 0;
    if (sd_bus_message_read(message, "b", &sleeping) < 0) {
        return 0;
    }
    // No exception may cross sd-bus's C code: a failure (an allocation under memory pressure) drops
    // this one notice.
    try {
        auto handler = *static_cast<std::shared_ptr<PowerMonitor::Handler>*>(userdata);
        const auto event = sleeping ? PowerMonitor::Event::willSleep : PowerMonitor::Event::didWake;
        MainLoop::shared().post([handler, event] { (*handler)(event); });
    } catch (...) {
        Diagnostics::reportCurrentException("PowerMonitor sleep notice");
    }
    return 0;
}

}  // namespace

const char* PowerMonitor::nameOf(Event event) {
    return event == Event::willSleep ? "willSleep" : "didWake";
}

PowerMonitor::Status PowerMonitor::start(Handler handler, std::string* detail) {
    if (bus_) {
        return Status::following;
    }
    handler_ = std::make_shared<Handler>(std::move(handler));
    int result = sd_bus_open_system(&bus_);
    if (result >= 0) {
        result = sd_bus_add_match(bus_, &slot_, kMatch, onPrepareForSleep, &handler_);
    }
    if (result < 0) {
        if (detail) {
            *detail = std::generic_category().message(-result);
        }
        slot_ = sd_bus_slot_unref(slot_);
        bus_ = sd_bus_flush_close_unref(bus_);
        return Status::noBus;
    }
    sd_bus_message* reply = nullptr;
    int logind = 0;
    if (sd_bus_call_method(bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                           "NameHasOwner", nullptr, &reply, "s", "org.freedesktop.login1") >= 0) {
        sd_bus_message_read(reply, "b", &logind);
    }
    sd_bus_message_unref(reply);
    wakeFd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    thread_ = std::thread([this] { runThread(); });
    return logind ? Status::following : Status::followingWithoutLogind;
}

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
    sd_bus_flush_close_unref(bus_);
}

void PowerMonitor::runThread() {
    // The bus is used only by this thread from now on.
    for (;;) {
        int processed;
        while ((processed = sd_bus_process(bus_, nullptr)) > 0) {
        }
        if (processed < 0) {
            return;  // the bus went away
        }
        pollfd fds[2] = {{sd_bus_get_fd(bus_), static_cast<short>(sd_bus_get_events(bus_)), 0},
                         {wakeFd_, POLLIN, 0}};
        uint64_t usec = 0;
        int timeoutMs = -1;
        if (sd_bus_get_timeout(bus_, &usec) > 0 && usec != UINT64_MAX) {
            timeoutMs = 1000;  // a pending call's deadline: look again soon
        }
        if (poll(fds, 2, timeoutMs) < 0 && errno != EINTR) {
            return;
        }
        if (fds[1].revents) {
            return;
        }
    }
}

}  // namespace tavrin::platform
