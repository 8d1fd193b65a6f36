// The fuzzer's logging: silent, so that millions of decoded requests do not flood its output. It
// stands in for common/Log.cpp and defines everything common/Log.h declares.
#include "common/Log.h"

namespace tavrin::log {

void setUp(const std::string&) {}
void shutDown() {}
void write(Level, const char*, int, const char*, const std::string&) {}
void write(Level, const char*, const char*, const std::string&) {}
void console(const std::string&) {}
std::string escapeControlCharacters(std::string_view text) {
    return std::string(text);
}

}  // namespace tavrin::log
