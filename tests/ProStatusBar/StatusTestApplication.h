#pragma once

#include <functional>

namespace tavrin::test {

/// The one QApplication of a status-bar test program, on the offscreen platform, with the main loop
/// handed to Qt as the application does. Created at the first call.
void statusTestApplication();

/// Runs the Qt event loop until `done` answers true or `limitMs` has passed; answers done().
bool spinUntil(const std::function<bool()>& done, int limitMs = 20000);

}  // namespace tavrin::test
