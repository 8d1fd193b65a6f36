/*
 * Uses a self-pipe to turn SIGTERM into a Qt event. The handler sets a flag and writes one byte to
 * a non-blocking pipe. A socket notifier on the pipe's read end drains it and calls
 * QCoreApplication::quit() on the event loop. requested() reads the same flag.
 */
#include "platform/qtloop/QtTerminationSignal.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QSocketNotifier>
#include <csignal>

namespace tavrin::platform {

namespace {

int wakePipe[2] = {-1, -1};
volatile std::sig_atomic_t terminationRequested = 0;

void onTerminate(int) {
    // The handler can interrupt any code, so errno is restored after write() may have changed it.
    const int saved = errno;
    terminationRequested = 1;
    const char byte = 1;
    // The pipe is non-blocking, so a full pipe drops the byte instead of blocking the handler. One
    // pending byte is enough to wake the notifier.
    ssize_t ignored = ::write(wakePipe[1], &byte, 1);
    (void)ignored;
    errno = saved;
}

}  // namespace

void QtTerminationSignal::install() {
    // A second install(), or a failed pipe2(), installs nothing.
    if (wakePipe[0] >= 0 || ::pipe2(wakePipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        return;
    }
    auto* notifier = new QSocketNotifier(wakePipe[0], QSocketNotifier::Read, QCoreApplication::instance());
    QObject::connect(notifier, &QSocketNotifier::activated, notifier, [] {
        char bytes[16];
        // Drains every pending byte so the notifier does not fire again for them; the non-blocking
        // read stops when the pipe is empty.
        while (::read(wakePipe[0], bytes, sizeof bytes) > 0) {
        }
        QCoreApplication::quit();
    });
    struct sigaction action {};
    action.sa_handler = &onTerminate;
    sigemptyset(&action.sa_mask);
    // Restarts system calls that the signal interrupts elsewhere, instead of failing them with
    // EINTR.
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &action, nullptr);
}

bool QtTerminationSignal::requested() {
    return terminationRequested != 0;
}

}  // namespace tavrin::platform
