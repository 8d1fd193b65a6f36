// The fuzzer's logging: silent, so that millions of decoded requests do not flood its output. It
// stands in for common/Log.cpp and defines everything common/Log.h declares (a declaration left out
// here pulls common/Log.cpp in and the link fails on the doubled symbols). Messages are still
// formatted, so the formatting of decoded values is fuzzed too.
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
std::string escapeAndCut(std::string_view text, std::size_t maxBytes) {
    return std::string(text.substr(0, maxBytes));
}

OutputBudget::OutputBudget(std::size_t bytes) : bytes_(bytes), outer_(nullptr) {}
OutputBudget::~OutputBudget() = default;
bool OutputBudget::take(std::size_t size, bool& firstDropped) {
    used_ += size;  // counted, never spent: every line reaches write(), which drops it
    (void)outer_;
    firstDropped = false;
    return true;
}
bool withinBudget() {
    return true;
}

}  // namespace tavrin::log
