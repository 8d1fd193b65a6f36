/*
 * Creates the shared offscreen test application, kept alive without windows.
 */
#include "tests/ProStatusBar/StatusTestApplication.h"

namespace tavrin::test {

void statusTestApplication() {
    qtTestApplication("StatusBarTest");
    QApplication::setQuitOnLastWindowClosed(false);
}

}  // namespace tavrin::test
