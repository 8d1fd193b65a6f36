// The print daemon: creates its application delegate, launches it and runs the main loop for ever.
// The process ends only through the delegate (see TavrinSystemDaemonAppDelegate).
#include <csignal>

#include "platform/loop/MainLoop.h"
#include "tavrinDaemon/TavrinSystemDaemonAppDelegate.h"

int main() {
    std::signal(SIGPIPE, SIG_IGN);  // a client that goes away must not end the daemon
    auto delegate = tavrin::TavrinSystemDaemonAppDelegate::create();
    delegate->applicationDidFinishLaunching();
    tavrin::platform::MainLoop::shared().run();
    return 0;
}
