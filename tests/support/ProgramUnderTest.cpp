/*
 * Makes a fresh folder under /tmp with "root" and "home" inside, and removes it with everything in
 * it on destruction. The log is read afresh from its file on each call. waitForLog keeps checking
 * countInLog until the count is reached or the time runs out.
 */
#include "tests/support/ProgramUnderTest.h"

#include <stdlib.h>

#include <filesystem>
#include <stdexcept>

#include "tests/support/TestFiles.h"
#include "tests/support/Wait.h"

namespace fs = std::filesystem;

namespace tavrin::test {

ProgramUnderTest::ProgramUnderTest(const std::string& prefix, const std::string& logName) {
    std::string pattern = "/tmp/" + prefix + "-XXXXXX";
    // mkdtemp replaces the XXXXXX in place, so `pattern` then holds the name of the folder it
    // created.
    if (!mkdtemp(pattern.data())) {
        throw std::runtime_error("mkdtemp failed for " + pattern);
    }
    base_ = pattern;
    root_ = base_ + "/root";
    home_ = base_ + "/home";
    fs::create_directories(root_);
    fs::create_directories(home_);
    logPath_ = base_ + "/" + logName;
}

ProgramUnderTest::~ProgramUnderTest() {
    std::error_code ignored;
    fs::remove_all(base_, ignored);
}

std::string ProgramUnderTest::log() const {
    return fileContents(logPath_);
}

size_t ProgramUnderTest::countInLog(const std::string& text) const {
    const std::string all = log();
    size_t count = 0;
    // The search resumes after each match, so "aa" counts 2 in "aaaa" and 1 in "aaa".
    for (size_t at = all.find(text); at != std::string::npos; at = all.find(text, at + text.size())) {
        ++count;
    }
    return count;
}

bool ProgramUnderTest::waitForLog(const std::string& text, int timeoutMs, size_t occurrences) const {
    return waitUntil([&] { return countInLog(text) >= occurrences; }, timeoutMs);
}

}  // namespace tavrin::test
