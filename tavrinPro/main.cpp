#include <QApplication>
#include <QKeySequence>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QTimer>

#include "common/Log.h"
#include "common/PrinterList.h"
#include "common/TavrinPreferences.h"
#include "platform/qtloop/QtMainLoop.h"
#include "platform/qtloop/QtTerminationSignal.h"
#include "tavrinPro/Alerts.h"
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

// A later start that the running application does not answer says so rather than end unseen.
void showNoAnswerAlert() {
    tavrin::Alerts::sheet(
        nullptr, QMessageBox::Critical, QStringLiteral("tavrin PRO is already running but does not respond."),
        QStringLiteral("Quit the running tavrin PRO, or end its process, then open tavrin PRO again."),
        QStringLiteral("OK"))
        ->exec();
}

}  // namespace

int main(int argc, char* argv[]) {
    QApplication application(argc, argv);
    // One application per user session and settings root: a later start brings the running window
    // forward and ends before it reads or writes any settings.
    tavrin::SingleInstance instance;
    switch (instance.claim()) {
        case tavrin::SingleInstance::Claim::claimed:
            break;
        case tavrin::SingleInstance::Claim::shownThere:
            return 0;
        case tavrin::SingleInstance::Claim::noAnswer:
            // Starting too would leave two applications writing the same settings once the first wakes.
            TCONSOLE("tavrinPro runs already and does not answer: {}", instance.problem().toStdString());
            showNoAnswerAlert();
            return 1;
        case tavrin::SingleInstance::Claim::lockFailed:
            TCONSOLE("Cannot make sure that tavrinPro runs only once ({}): starting all the same",
                     instance.problem().toStdString());
            break;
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
