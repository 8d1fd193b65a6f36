/*
 * Maps the programs' fixed paths onto a root and home that tests can change: resolve() sends "~"
 * paths to home() and absolute paths to root().
 */
#include "common/Paths.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

namespace tavrin {

std::string Paths::root() {
    const char* value = std::getenv(kRootVariable);
    std::string prefix = value ? value : "";
    // Trailing slashes are dropped so that joining gives one slash, e.g. "/tmp/r/" joined with
    // "/a" gives "/tmp/r/a".
    while (!prefix.empty() && prefix.back() == '/') {
        prefix.pop_back();
    }
    return prefix;
}

std::string Paths::home() {
    // An empty HOME counts as unset. The password entry of the real user is used next, and "/"
    // when that lookup fails.
    if (const char* value = std::getenv("HOME"); value && *value) {
        return value;
    }
    passwd entry{};
    passwd* found = nullptr;
    char buffer[4096];
    if (getpwuid_r(getuid(), &entry, buffer, sizeof buffer, &found) == 0 && found && found->pw_dir) {
        return found->pw_dir;
    }
    return "/";
}

std::string Paths::resolve(const std::string& path) {
    if (path == "~" || path.starts_with("~/")) {
        return home() + path.substr(1);
    }
    if (path.starts_with("/")) {
        return root() + path;
    }
    return path;
}

}  // namespace tavrin
