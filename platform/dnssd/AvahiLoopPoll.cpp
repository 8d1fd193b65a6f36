#include "platform/dnssd/AvahiLoopPoll.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/time.h>

#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <memory>

#include "platform/loop/MainLoop.h"

// Avahi hands out opaque AvahiWatch / AvahiTimeout pointers; we define them here. Each owns a shared
// state that pending Asio handlers keep alive, so freeing a watch inside its callback is safe: the
// handler sees `freed` and does nothing more.

namespace {

using boost::asio::posix::stream_descriptor;
using tavrin::platform::MainLoop;

struct WatchState {
    // The watch waits on a duplicate of Avahi's descriptor: D-Bus may watch one descriptor twice (for
    // reading and for writing), which the reactor accepts only as two descriptors. The duplicate is
    // ours to close; the original stays Avahi's.
    explicit WatchState(int watched)
        : descriptor(MainLoop::shared().context(), ::fcntl(watched, F_DUPFD_CLOEXEC, 0)) {}
    stream_descriptor descriptor;
    AvahiWatch* owner = nullptr;
    int fd = -1;
    AvahiWatchEvent wanted = static_cast<AvahiWatchEvent>(0);
    AvahiWatchEvent happened = static_cast<AvahiWatchEvent>(0);
    AvahiWatchCallback callback = nullptr;
    void* userdata = nullptr;
    bool readArmed = false;
    bool writeArmed = false;
    bool freed = false;
};

struct TimeoutState {
    TimeoutState() : timer(MainLoop::shared().context()) {}
    boost::asio::steady_timer timer;
    AvahiTimeout* owner = nullptr;
    AvahiTimeoutCallback callback = nullptr;
    void* userdata = nullptr;
    unsigned generation = 0;  // bumped on every update, so a stale expiry is ignored
    bool freed = false;
};

void arm(const std::shared_ptr<WatchState>& state);

void dispatch(const std::shared_ptr<WatchState>& state, AvahiWatchEvent event) {
    if (state->freed || !(state->wanted & event)) {
        return;
    }
    state->happened = event;
    state->callback(state->owner, state->fd, event, state->userdata);
    if (!state->freed) {
        state->happened = static_cast<AvahiWatchEvent>(0);
        arm(state);
    }
}

// Avahi expects level-triggered watches, while the reactor reports edges: a descriptor that is
// already ready when armed (D-Bus may leave data unread) is dispatched at once, through the loop.
bool ready(int fd, short events) {
    pollfd p{fd, events, 0};
    return ::poll(&p, 1, 0) > 0 && p.revents != 0;
}

void armOne(const std::shared_ptr<WatchState>& state, bool& armed, stream_descriptor::wait_type type,
            short pollEvents, AvahiWatchEvent event) {
    if (armed) {
        return;
    }
    armed = true;
    auto done = [state, &armed, event](const boost::system::error_code& error) {
        armed = false;
        if (!error) {
            dispatch(state, event);
        }
    };
    if (ready(state->fd, pollEvents)) {
        boost::asio::post(MainLoop::shared().context(), [done] { done({}); });
    } else {
        state->descriptor.async_wait(type, done);
    }
}

void arm(const std::shared_ptr<WatchState>& state) {
    if (state->freed) {
        return;
    }
    // Hang-ups and errors complete the read wait too, so IN covers them.
    if (state->wanted & (AVAHI_WATCH_IN | AVAHI_WATCH_HUP | AVAHI_WATCH_ERR)) {
        armOne(state, state->readArmed, stream_descriptor::wait_read, POLLIN, AVAHI_WATCH_IN);
    }
    if (state->wanted & AVAHI_WATCH_OUT) {
        armOne(state, state->writeArmed, stream_descriptor::wait_write, POLLOUT, AVAHI_WATCH_OUT);
    }
}

void schedule(const std::shared_ptr<TimeoutState>& state, const struct timeval* tv) {
    const unsigned generation = ++state->generation;
    state->timer.cancel();
    if (!tv) {
        return;
    }
    state->timer.expires_after(tavrin::platform::AvahiLoopPoll::delayUntil(*tv));  // on the steady clock
    state->timer.async_wait([state, generation](const boost::system::error_code& error) {
        if (error || state->freed || state->generation != generation) {
            return;
        }
        ++state->generation;  // expired: disabled until the next update
        state->callback(state->owner, state->userdata);
    });
}

}  // namespace

struct AvahiWatch {
    std::shared_ptr<WatchState> state;
};

struct AvahiTimeout {
    std::shared_ptr<TimeoutState> state;
};

namespace {

AvahiWatch* watchNew(const AvahiPoll*, int fd, AvahiWatchEvent event, AvahiWatchCallback callback,
                     void* userdata) {
    auto* watch = new AvahiWatch{std::make_shared<WatchState>(fd)};
    watch->state->owner = watch;
    watch->state->fd = fd;
    watch->state->wanted = event;
    watch->state->callback = callback;
    watch->state->userdata = userdata;
    arm(watch->state);
    return watch;
}

void watchUpdate(AvahiWatch* watch, AvahiWatchEvent event) {
    watch->state->wanted = event;
    arm(watch->state);
}

AvahiWatchEvent watchGetEvents(AvahiWatch* watch) {
    return watch->state->happened;
}

void watchFree(AvahiWatch* watch) {
    watch->state->freed = true;
    boost::system::error_code ignored;
    watch->state->descriptor.close(ignored);  // cancels the waits; the handlers only see `freed`
    delete watch;
}

AvahiTimeout* timeoutNew(const AvahiPoll*, const struct timeval* tv, AvahiTimeoutCallback callback,
                         void* userdata) {
    auto* timeout = new AvahiTimeout{std::make_shared<TimeoutState>()};
    timeout->state->owner = timeout;
    timeout->state->callback = callback;
    timeout->state->userdata = userdata;
    schedule(timeout->state, tv);
    return timeout;
}

void timeoutUpdate(AvahiTimeout* timeout, const struct timeval* tv) {
    schedule(timeout->state, tv);
}

void timeoutFree(AvahiTimeout* timeout) {
    timeout->state->freed = true;
    timeout->state->timer.cancel();
    delete timeout;
}

}  // namespace

namespace tavrin::platform {

namespace {
const AvahiPoll* installedPoll = nullptr;
}  // namespace

const AvahiPoll* AvahiLoopPoll::api() {
    static const AvahiPoll poll{nullptr,   watchNew,   watchUpdate,   watchGetEvents,
                                watchFree, timeoutNew, timeoutUpdate, timeoutFree};
    return installedPoll ? installedPoll : &poll;
}

std::chrono::microseconds AvahiLoopPoll::delayUntil(const timeval& when) {
    timeval now{};
    gettimeofday(&now, nullptr);
    const long long delayUs =
        (static_cast<long long>(when.tv_sec) - now.tv_sec) * 1000000LL + (when.tv_usec - now.tv_usec);
    return std::chrono::microseconds(delayUs > 0 ? delayUs : 0);
}

void AvahiLoopPoll::use(const AvahiPoll* poll) {
    installedPoll = poll;
}

}  // namespace tavrin::platform
