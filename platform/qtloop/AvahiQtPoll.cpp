/*
 * Implements Avahi's AvahiPoll table on Qt. A watch is two socket notifiers on one descriptor,
 * enabled according to the events Avahi wants, and a time-out is a single-shot QTimer. Each handle
 * Avahi receives wraps a shared state. The Qt handlers reach that state through weak pointers and
 * lock it only while they call Avahi's callback. A free function marks the state freed, hands its
 * Qt objects to deleteLater() and deletes the handle. The state itself goes when the last lock
 * ends.
 */
#include "platform/qtloop/AvahiQtPoll.h"

#include <QSocketNotifier>
#include <QTimer>
#include <chrono>
#include <memory>

#include "platform/dnssd/AvahiLoopPoll.h"

// Avahi hands out opaque AvahiWatch / AvahiTimeout pointers; we define them here. Each owns a shared
// state that its notifiers' and timer's handlers hold, so freeing one inside its own callback is safe:
// the Qt objects are deleted later, and the handler sees `freed` and does nothing more.

namespace {

struct WatchState {
    AvahiWatch* owner = nullptr;
    int fd = -1;
    // `wanted` is the mask Avahi set. `happened` is the event being dispatched, reported by
    // watchGetEvents() during the callback and zero otherwise.
    AvahiWatchEvent wanted = static_cast<AvahiWatchEvent>(0);
    AvahiWatchEvent happened = static_cast<AvahiWatchEvent>(0);
    AvahiWatchCallback callback = nullptr;
    void* userdata = nullptr;
    std::unique_ptr<QSocketNotifier> readable;
    std::unique_ptr<QSocketNotifier> writable;
    bool freed = false;
};

struct TimeoutState {
    AvahiTimeout* owner = nullptr;
    AvahiTimeoutCallback callback = nullptr;
    void* userdata = nullptr;
    std::unique_ptr<QTimer> timer;
    bool freed = false;
};

void dispatch(const std::shared_ptr<WatchState>& state, AvahiWatchEvent event) {
    // Ignores a queued activation that arrives after a free or after Avahi stopped wanting that
    // event.
    if (state->freed || !(state->wanted & event)) {
        return;
    }
    state->happened = event;
    state->callback(state->owner, state->fd, event, state->userdata);
    // If the callback freed the watch, `state` is kept alive only by this call's reference, and
    // nothing more is done with it.
    if (!state->freed) {
        state->happened = static_cast<AvahiWatchEvent>(0);
    }
}

// Hang-ups and errors make a descriptor readable, so the read notifier covers them.
void applyWanted(WatchState& state) {
    // The read notifier is enabled when any of IN, HUP or ERR is wanted.
    state.readable->setEnabled((state.wanted & (AVAHI_WATCH_IN | AVAHI_WATCH_HUP | AVAHI_WATCH_ERR)) != 0);
    state.writable->setEnabled((state.wanted & AVAHI_WATCH_OUT) != 0);
}

void schedule(TimeoutState& state, const struct timeval* tv) {
    state.timer->stop();
    if (!tv) {
        return;
    }
    // QTimer counts whole milliseconds: rounded up, so that the time-out never fires early.
    const auto delay =
        std::chrono::ceil<std::chrono::milliseconds>(tavrin::platform::AvahiLoopPoll::delayUntil(*tv));
    // For example, a deadline 1.2 ms away becomes a 2 ms timer.
    state.timer->start(static_cast<int>(delay.count()));
}

template <typename QtObject>
void releaseLater(std::unique_ptr<QtObject>& object) {
    // Disconnecting stops a pending signal from reaching the handler. deleteLater() waits until
    // control returns to the event loop, because the object may be emitting the very signal whose
    // callback freed it.
    object->disconnect();
    object.release()->deleteLater();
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
    auto state = std::make_shared<WatchState>();
    // The back-pointer lets callbacks receive the same handle Avahi holds.
    auto* watch = new AvahiWatch{state};
    state->owner = watch;
    state->fd = fd;
    state->wanted = event;
    state->callback = callback;
    state->userdata = userdata;
    state->readable = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
    state->writable = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Write);
    // The handlers hold only a weak pointer, so they never keep a freed state alive. The lock
    // taken in each handler holds it for the length of the callback.
    std::weak_ptr<WatchState> weak = state;
    QObject::connect(state->readable.get(), &QSocketNotifier::activated, [weak] {
        if (auto s = weak.lock()) {
            dispatch(s, AVAHI_WATCH_IN);
        }
    });
    QObject::connect(state->writable.get(), &QSocketNotifier::activated, [weak] {
        if (auto s = weak.lock()) {
            dispatch(s, AVAHI_WATCH_OUT);
        }
    });
    applyWanted(*state);
    return watch;
}

void watchUpdate(AvahiWatch* watch, AvahiWatchEvent event) {
    watch->state->wanted = event;
    applyWanted(*watch->state);
}

AvahiWatchEvent watchGetEvents(AvahiWatch* watch) {
    return watch->state->happened;
}

void watchFree(AvahiWatch* watch) {
    auto& state = *watch->state;
    // Set first, so that any activation or time-out still queued finds it and does nothing.
    state.freed = true;
    state.readable->setEnabled(false);
    state.writable->setEnabled(false);
    releaseLater(state.readable);
    releaseLater(state.writable);
    // Drops the handle's reference; the state outlives it only while a handler holds a lock.
    delete watch;
}

AvahiTimeout* timeoutNew(const AvahiPoll*, const struct timeval* tv, AvahiTimeoutCallback callback,
                         void* userdata) {
    auto state = std::make_shared<TimeoutState>();
    auto* timeout = new AvahiTimeout{state};
    state->owner = timeout;
    state->callback = callback;
    state->userdata = userdata;
    state->timer = std::make_unique<QTimer>();
    state->timer->setSingleShot(true);  // expired: disabled until the next update
    std::weak_ptr<TimeoutState> weak = state;
    QObject::connect(state->timer.get(), &QTimer::timeout, [weak] {
        auto s = weak.lock();
        if (s && !s->freed) {
            s->callback(s->owner, s->userdata);
        }
    });
    // A null `tv` leaves the timer stopped until timeoutUpdate gives a deadline.
    schedule(*state, tv);
    return timeout;
}

void timeoutUpdate(AvahiTimeout* timeout, const struct timeval* tv) {
    schedule(*timeout->state, tv);
}

void timeoutFree(AvahiTimeout* timeout) {
    auto& state = *timeout->state;
    state.freed = true;
    state.timer->stop();
    releaseLater(state.timer);
    delete timeout;
}

}  // namespace

namespace tavrin::platform {

const AvahiPoll* AvahiQtPoll::api() {
    // The fields follow AvahiPoll's order: its userdata pointer (unused, so null), then the four
    // watch functions, then the three time-out functions.
    static const AvahiPoll poll{nullptr,   watchNew,   watchUpdate,   watchGetEvents,
                                watchFree, timeoutNew, timeoutUpdate, timeoutFree};
    return &poll;
}

}  // namespace tavrin::platform
