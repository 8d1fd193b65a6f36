#pragma once

// Header only: tests/support's library stays free of Qt; a test program that includes this links
// Qt6::Widgets and tavrin_platform_qtloop itself.

#include <QApplication>
#include <QElapsedTimer>
#include <functional>
#include <string>

#include "platform/qtloop/QtMainLoop.h"

namespace tavrin::test {

/// The one QApplication of a test program, made at the first call (later calls answer it): named
/// `name`, on the Qt platform `platform` ("offscreen" unless the caller has set up an X display), with
/// the main loop handed to Qt as the applications do. Settings a program gives its application are the
/// caller's, after the call.
inline QApplication& qtTestApplication(const char* name, const char* platform = "offscreen") {
    static int argc = 1;
    static std::string program = name;
    static char* argv[] = {program.data(), nullptr};
    static auto* application = [platform] {
        qputenv("QT_QPA_PLATFORM", platform);
        auto* made = new QApplication(argc, argv);
        platform::QtMainLoop::install();
        return made;
    }();
    return *application;
}

/// Runs the Qt event loop until `done` answers true or `limitMs` has passed; answers done().
inline bool spinUntil(const std::function<bool()>& done, int limitMs = 20000) {
    QElapsedTimer clock;
    clock.start();
    while (!done() && clock.elapsed() < limitMs) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    }
    return done();
}

}  // namespace tavrin::test
