#pragma once

#include <avahi-common/watch.h>

namespace tavrin::platform {

/// Avahi's event-loop interface (AvahiPoll) on the Qt event loop of the main thread: a watch is a
/// pair of socket notifiers (readable, writable), a time-out a single-shot timer. Watches and
/// time-outs may be freed from inside their own callbacks, as Avahi requires. QtMainLoop::install()
/// makes it the process's adapter.
class AvahiQtPoll {
public:
    static const AvahiPoll* api();
};

}  // namespace tavrin::platform
