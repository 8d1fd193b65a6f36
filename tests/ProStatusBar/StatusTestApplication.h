#pragma once

#include "tests/support/QtTestApplication.h"

namespace tavrin::test {

/// The one QApplication of a status-bar test program, on the offscreen platform, with the main loop
/// handed to Qt as the application does, and kept running with no window open, as the status-bar
/// application is. Created at the first call.
void statusTestApplication();

}  // namespace tavrin::test
