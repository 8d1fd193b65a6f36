#include "tests/ProStatusBar/StatusTestApplication.h"

#include <QApplication>
#include <QElapsedTimer>

#include "platform/qtloop/QtMainLoop.h"

namespace tavrin::test {

void statusTestApplication() {
    static int argc = 1;
    static char name[] = "StatusBarTest";
    static char* argv[] = {name, nullptr};
    static auto* application = [] {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        auto* made = new QApplication(argc, argv);
        QApplication::setQuitOnLastWindowClosed(false);
        platform::QtMainLoop::install();
        return made;
    }();
    (void)application;
}

bool spinUntil(const std::function<bool()>& done, int limitMs) {
    QElapsedTimer clock;
    clock.start();
    while (!done() && clock.elapsed() < limitMs) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    }
    return done();
}

}  // namespace tavrin::test
