// The status-bar application: a tray item whose menu shows whether the print service is on and which
// printers are shared, and opens the configuration application. It has no window of its own.
#include <QApplication>

#include "ProStatusBar/TavrinProStatusBarAppDelegate.h"
#include "common/Log.h"
#include "platform/qtloop/QtMainLoop.h"
#include "platform/qtloop/QtTerminationSignal.h"

int main(int argc, char* argv[]) {
    QApplication application(argc, argv);
    tavrin::platform::QtMainLoop::install();
    // The configuration application ends this one with SIGTERM: main then returns normally, status 0.
    tavrin::platform::QtTerminationSignal::install();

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
