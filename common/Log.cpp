// Placeholder until the logging set-up lands: everything goes to standard error.
#include "common/Log.h"

#include <cstdio>

namespace tavrin::log {

void setUp(const std::string&) {}
void shutDown() {}

void write(Level, const char* file, const char* function, const std::string& message) {
    std::fprintf(stderr, "%s:%s %s\n", file, function, message.c_str());
}

void console(const std::string& message) {
    std::fprintf(stderr, "%s\n", message.c_str());
}

}  // namespace tavrin::log
