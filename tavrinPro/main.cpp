#include <QApplication>
#include <QKeySequence>
#include <QMenu>
#include <QMenuBar>
#include <QTimer>

#include "common/Log.h"
#include "common/PrinterList.h"
#include "common/TavrinPreferences.h"
#include "platform/qtloop/QtMainLoop.h"
#include "platform/qtloop/QtTerminationSignal.h"
#include "tavrinPro/SingleInstance.h"
#include "tavrinPro/TavrinConfigurationController.h"
#include "tavrinPro/TavrinProAppDelegate.h"

namespace {

// The application menu on the window's menu bar.
void addApplicationMenu(tavrin::TavrinConfigurationController& window,
                        const std::shared_ptr<tavrin::TavrinProAppDelegate>& delegate) {
    QMenu* menu = window.menuBar()->addMenu(QStringLiteral("tavrin"));
    QAction* preferences = menu->addAction(QStringLiteral("Open Preferences"));
    preferences->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Comma));
    QObject::connect(preferences, &QAction::triggered, [delegate] { delegate->menuActionOpenPreferences(); });
    QAction* reset = menu->addAction(QStringLiteral("Reset..."));
    QObject::connect(reset, &QAction::triggered, [delegate] { delegate->resetButtonPush(); });
    menu->addSeparator();
    QAction* quit = menu->addAction(QStringLiteral("Quit tavrin"));
    quit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    quit->setMenuRole(QAction::QuitRole);
    QObject::connect(quit, &QAction::triggered, [delegate] { delegate->menuActionStopTavrin(); });
}

}  // namespace

int main(int argc, char* argv[]) {
    QApplication application(argc, argv);
    // One application per user session and settings root: a later start brings the running window
    // forward and ends before it reads or writes any settings.
    tavrin::SingleInstance instance;
    if (!instance.claim()) {
        return 0;
    }

    // The shared settings and the catalogue are the system-scope ones; the application delegate takes
    // these two instances and the window is handed the delegate's stores.
    auto preferences = tavrin::TavrinPreferences::sharedInstanceForSystemDaemon();
    auto printerList = tavrin::PrinterList::sharedInstanceForSystemDaemon();
    TCONSOLE(
        "Initialized preferences and printer list for System Daemon: <TavrinPreferences: {}> <PrinterList: "
        "{}>",
        fmt::ptr(preferences.get()), fmt::ptr(printerList.get()));

    tavrin::platform::QtMainLoop::install();
    tavrin::platform::QtTerminationSignal::install();

    auto delegate = tavrin::TavrinProAppDelegate::create();
    tavrin::TavrinConfigurationController window(delegate->tavrinPreferences(), delegate->userPreferences());
    window.setDelegate(delegate.get());
    delegate->setConfigurationController(&window);
    addApplicationMenu(window, delegate);
    QObject::connect(&instance, &tavrin::SingleInstance::showRequested, &window, [&window, delegate] {
        delegate->menuActionOpenPreferences();
        window.showNormal();
        window.raise();
        window.activateWindow();
    });
    QApplication::setQuitOnLastWindowClosed(delegate->applicationShouldTerminateAfterLastWindowClosed());

    delegate->applicationWillFinishLaunching();
    window.show();
    QTimer::singleShot(0, &application, [delegate] { delegate->applicationDidFinishLaunching(); });
    const int status = QApplication::exec();
    tavrin::log::shutDown();
    return status;
}
