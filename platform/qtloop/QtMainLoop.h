#pragma once

namespace tavrin::platform {

/// Runs the process's main loop (MainLoop) on the Qt event loop, for the applications: work posted
/// from any thread, delayed work, file-watch events and Avahi's D-Bus traffic all run on the thread
/// that runs QCoreApplication::exec(). Nothing polls: queued work is a queued call on the application
/// object, delays are Qt timers, Avahi's descriptors are socket notifiers (AvahiQtPoll).
class QtMainLoop {
public:
    /// Installs the hand-over. Call once, on the main thread, after the QCoreApplication (or
    /// QApplication) exists and before any other thread posts work. Work posted after the application
    /// object is gone is dropped.
    static void install();
};

}  // namespace tavrin::platform
