// The print daemon: creates its application delegate, launches it and runs the main loop for ever.
// The process ends only through the delegate (see TavrinSystemDaemonAppDelegate).
#include <malloc.h>
#include <sys/resource.h>

#include <csignal>
#include <exception>

#include "common/Log.h"
#include "common/StandardErrorSink.h"
#include "platform/loop/MainLoop.h"
#include "tavrinDaemon/TavrinSystemDaemonAppDelegate.h"
#include "urftopdf/UrfConverter.h"

int main() {
    std::signal(SIGPIPE, SIG_IGN);  // a client that goes away must not end the daemon
    // A print job holds its document (megabytes) in a few buffers for a moment. Keep such buffers in
    // the heap instead of mapping fresh pages for every job: faulting them in cost more than the job.
    // NOLINTBEGIN(concurrency-mt-unsafe): set before any thread starts
    mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);
    mallopt(M_TRIM_THRESHOLD, 64 * 1024 * 1024);
    // NOLINTEND(concurrency-mt-unsafe)
    // Every client connection takes a descriptor: allow as many as the system lets this process have
    // (the soft limit is often 1024 where the hard one is far higher).
    struct rlimit files {};
    if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
        files.rlim_cur = files.rlim_max;
        setrlimit(RLIMIT_NOFILE, &files);
    }
    // A standard error that nobody reads holds no job: the converter's lines take the log's way there.
    tavrin::UrfConverter::setLineWriter(&tavrin::StandardErrorSink::writeToStandardError);
    auto delegate = tavrin::TavrinSystemDaemonAppDelegate::create();
    delegate->applicationDidFinishLaunching();
    // A task of the main loop that fails (an allocation under memory pressure) ends only that task.
    for (;;) {
        try {
            tavrin::platform::MainLoop::shared().run();
            return 0;
        } catch (const std::exception& error) {
            TLOG_ERROR("A task of the main loop failed: {}", error.what());
        } catch (...) {
            TLOG_ERROR("A task of the main loop failed");
        }
    }
}
