// Writes console lines ("console line 0", "console line 1", ...) and ends, so that a test can run it
// against a system log of its choosing:
//   log_console_probe - COUNT         before any log set-up
//   log_console_probe NAME COUNT      after log::setUp(NAME)
#include <cstdlib>
#include <string>

#include "common/Log.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        return 2;
    }
    const std::string name = argv[1];
    if (name != "-") {
        tavrin::log::setUp(name);
    }
    const int count = std::atoi(argv[2]);
    for (int i = 0; i < count; ++i) {
        tavrin::log::console("console line " + std::to_string(i));
    }
    tavrin::log::shutDown();
    return 0;
}
