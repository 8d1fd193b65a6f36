/*
 * Paths are handled as text only, with no file system call: each method first drops trailing
 * slashes through withoutTrailingSlashes(), so "/a/b/" and "/a/b" give the same answers from
 * lastComponent(), baseName() and join().
 */
#include "platform/files/PathName.h"

namespace tavrin::platform {

std::string PathName::withoutTrailingSlashes(std::string path) {
    while (path.size() > 1 && path.back() == '/') {
        path.pop_back();
    }
    return path;
}

std::string PathName::lastComponent(const std::string& path) {
    std::string trimmed = withoutTrailingSlashes(path);
    if (trimmed == "/") {
        return trimmed;
    }
    const auto slash = trimmed.rfind('/');
    return slash == std::string::npos ? trimmed : trimmed.substr(slash + 1);
}

std::string PathName::baseName(const std::string& path) {
    const std::string component = lastComponent(path);
    const auto dot = component.rfind('.');
    // A dot at index 0 marks a hidden name, not an extension, so ".hidden" stays whole; only the
    // last dot counts, so "a.b.c" gives "a.b".
    return dot == std::string::npos || dot == 0 ? component : component.substr(0, dot);
}

std::string PathName::join(const std::string& folder, const std::string& name) {
    const std::string base = withoutTrailingSlashes(folder);
    if (base.empty()) {
        return name;
    }
    return base == "/" ? base + name : base + "/" + name;
}

}  // namespace tavrin::platform
