#pragma once

#include <avahi-common/watch.h>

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
};

}  // namespace tavrin::platform
