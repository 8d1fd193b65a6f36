#pragma once

#include <avahi-common/watch.h>
#include <sys/time.h>

#include <chrono>

namespace tavrin::platform {

/// Avahi's event-loop interface (AvahiPoll) on the process's main loop (MainLoop), so that
/// avahi-client's D-Bus traffic and every callback it makes run on the main thread. Watches and
/// time-outs may be freed from inside their own callbacks, as Avahi requires.
class AvahiLoopPoll {
public:
    /// The one adapter of the process: the one given to use(), else the adapter on the Asio loop of
    /// MainLoop::shared().
    static const AvahiPoll* api();

    /// Makes api() answer `poll` (an adapter on the event loop that drives the main thread, see
    /// MainLoop::setDriver). Called once, before the first client is made.
    static void use(const AvahiPoll* poll);

    /// The time left until `when`, an absolute wall-clock time (gettimeofday) as Avahi gives a
    /// time-out's expiry; zero once it has passed. Adapters wait on their loop's own clock for it.
    static std::chrono::microseconds delayUntil(const timeval& when);
};

}  // namespace tavrin::platform
