// The print daemon: creates its application delegate, launches it and runs the main loop for ever.
// The process ends only through the delegate (see TavrinSystemDaemonAppDelegate).
#include <malloc.h>

#include <csignal>

#include "platform/loop/MainLoop.h"
#include "tavrinDaemon/TavrinSystemDaemonAppDelegate.h"

int main() {
    std::signal(SIGPIPE, SIG_IGN);  // a client that goes away must not end the daemon
    // A print job holds its document (megabytes) in a few buffers for a moment. Keep such buffers in
    // the heap instead of mapping fresh pages for every job: faulting them in cost more than the job.
    mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);
    mallopt(M_TRIM_THRESHOLD, 64 * 1024 * 1024);
    auto delegate = tavrin::TavrinSystemDaemonAppDelegate::create();
    delegate->applicationDidFinishLaunching();
    tavrin::platform::MainLoop::shared().run();
    return 0;
}
