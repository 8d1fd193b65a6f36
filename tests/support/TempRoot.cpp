/*
 * Saves TAVRIN_ROOT and HOME and points them at the "root" and "home" folders of a fresh temporary
 * folder. On destruction it restores or unsets both, then deletes the folder. Every file helper
 * passes its fixed path through Paths::resolve before touching the disk.
 */
#include "tests/support/TempRoot.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "common/Paths.h"

namespace tavrin::test {

namespace {

std::optional<std::string> getVariable(const char* name) {
    const char* value = std::getenv(name);
    return value ? std::optional<std::string>(value) : std::nullopt;
}

void restoreVariable(const char* name, const std::optional<std::string>& value) {
    if (value) {
        setenv(name, value->c_str(), 1);
    } else {
        unsetenv(name);
    }
}

}  // namespace

// Both values are saved in the initializers, before the constructor body overwrites them.
TempRoot::TempRoot() : savedRoot_(getVariable("TAVRIN_ROOT")), savedHome_(getVariable("HOME")) {
    std::string pattern = (std::filesystem::temp_directory_path() / "tavrin-test-XXXXXX").string();
    if (!mkdtemp(pattern.data())) {
        // Throwing here leaves the variables unchanged, because they are set only after both
        // folders exist.
        throw std::runtime_error("mkdtemp failed for " + pattern);
    }
    base_ = pattern;
    root_ = base_ + "/root";
    home_ = base_ + "/home";
    std::filesystem::create_directories(root_);
    std::filesystem::create_directories(home_);
    setenv("TAVRIN_ROOT", root_.c_str(), 1);
    setenv("HOME", home_.c_str(), 1);
}

TempRoot::~TempRoot() {
    restoreVariable("TAVRIN_ROOT", savedRoot_);
    restoreVariable("HOME", savedHome_);
    std::error_code error;
    std::filesystem::remove_all(base_, error);
}

std::string TempRoot::path(const std::string& fixedPath) const {
    return Paths::resolve(fixedPath);
}

void TempRoot::writeFile(const std::string& fixedPath, const std::string& bytes) const {
    std::filesystem::path target = path(fixedPath);
    std::filesystem::create_directories(target.parent_path());
    // Truncating replaces any earlier contents instead of leaving a longer old tail.
    std::ofstream out(target, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Checked after the write, so a failed open and a short write both throw.
    if (!out) {
        throw std::runtime_error("cannot write " + target.string());
    }
}

std::optional<std::string> TempRoot::readFile(const std::string& fixedPath) const {
    std::ifstream in(path(fixedPath), std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

bool TempRoot::exists(const std::string& fixedPath) const {
    std::error_code error;
    // The error_code overload answers false instead of throwing when the path cannot be examined.
    return std::filesystem::exists(path(fixedPath), error);
}

}  // namespace tavrin::test
