// The status-bar application: a tray item whose menu shows whether the print service is on and which
// printers are shared, and opens the configuration application. It has no window of its own.
#include <fcntl.h>
#include <unistd.h>

#include <QApplication>
#include <QSocketNotifier>
#include <cerrno>
#include <csignal>

#include "ProStatusBar/TavrinProStatusBarAppDelegate.h"
#include "common/Log.h"
#include "platform/qtloop/QtMainLoop.h"

namespace {

int terminationPipe[2] = {-1, -1};

void onTermination(int) {
    const int savedErrno = errno;
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = write(terminationPipe[1], &byte, 1);
    errno = savedErrno;
}

// SIGTERM (the configuration application's way to end this one) leaves the event loop, so that main
// returns normally with status 0. The handler only writes to a pipe; the quit runs on the main thread.
void quitOnTermination(QApplication& application) {
    if (pipe2(terminationPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        return;
    }
    auto* notifier = new QSocketNotifier(terminationPipe[0], QSocketNotifier::Read, &application);
    QObject::connect(notifier, &QSocketNotifier::activated, &application, [] { QCoreApplication::quit(); });
    struct sigaction action {};
    action.sa_handler = onTermination;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &action, nullptr);
}

}  // namespace

int main(int argc, char* argv[]) {
    QApplication application(argc, argv);
    tavrin::platform::QtMainLoop::install();
    quitOnTermination(application);

    auto delegate = tavrin::TavrinProStatusBarAppDelegate::create();
    tavrin::TavrinStatusBarDelegate::setApplicationDelegate(delegate);

    // Closing a window (an alert) ends the application only while the service is off, as the delegate
    // decides; the tray item alone keeps it running otherwise.
    QApplication::setQuitOnLastWindowClosed(false);
    QObject::connect(&application, &QGuiApplication::lastWindowClosed, &application, [&delegate] {
        if (delegate->applicationShouldTerminateAfterLastWindowClosed()) {
            QCoreApplication::quit();
        }
    });

    delegate->applicationDidFinishLaunching();
    const int status = QApplication::exec();
    tavrin::log::shutDown();
    return status;
}
