/*
 * Locates the application bundle around the running executable and reads strings from its
 * Info.plist. The executable's path comes from the /proc/self/exe link. enclosingBundlePaths walks
 * from a path up towards the root, collecting every folder whose name ends in ".app", innermost
 * first, and bundleContaining keeps the innermost one. Each Info key lookup reads and parses
 * Contents/Info.plist afresh, so an unreadable file, a missing key and a non-string value all come
 * back as nullopt.
 */
#include "common/Bundle.h"

#include <filesystem>
#include <fstream>
#include <system_error>

#include "common/PropertyList.h"

namespace tavrin {

std::optional<Bundle> Bundle::mainBundle() {
    const std::string executable = executablePath();
    if (executable.empty()) {
        return std::nullopt;
    }
    return bundleContaining(executable);
}

std::string Bundle::executablePath() {
    std::error_code error;
    // The target of the /proc link is the executable's file; on error the empty string makes
    // mainBundle answer nullopt.
    const auto executable = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::string() : executable.string();
}

std::string Bundle::invocationPath() {
    // The first NUL-terminated entry of the command line is the path the program was started by;
    // an unreadable file gives the empty string.
    std::ifstream cmdline("/proc/self/cmdline", std::ios::binary);
    std::string first;
    std::getline(cmdline, first, '\0');
    return first;
}

std::optional<Bundle> Bundle::bundleContaining(const std::string& path) {
    auto bundles = enclosingBundlePaths(path);
    if (bundles.empty()) {
        return std::nullopt;
    }
    // The front entry is the innermost bundle, the one nearest to the path.
    return Bundle(std::move(bundles.front()));
}

std::vector<std::string> Bundle::enclosingBundlePaths(const std::string& path) {
    std::vector<std::string> bundles;
    // "/" and the empty path have no relative part: the walk ends there.
    for (std::filesystem::path folder(path); folder.has_relative_path(); folder = folder.parent_path()) {
        if (folder.extension() == ".app") {
            bundles.push_back(folder.string());
        }
    }
    return bundles;
}

std::string Bundle::infoPlistPath() const {
    return path_ + "/Contents/Info.plist";
}

std::string Bundle::resourcesPath() const {
    return path_ + "/Contents/Resources";
}

std::optional<PlistValue::Dictionary> Bundle::infoDictionary() const {
    return PropertyList::readDictionary(infoPlistPath());
}

std::optional<std::string> Bundle::stringForInfoKey(const std::string& key) const {
    const auto info = infoDictionary();
    if (!info) {
        return std::nullopt;
    }
    const auto found = info->find(key);
    // A key whose value is not a string is treated like a missing key.
    if (found == info->end() || !found->second.isString()) {
        return std::nullopt;
    }
    return *found->second.asString();
}

std::optional<std::string> Bundle::bundleIdentifier() const {
    return stringForInfoKey("CFBundleIdentifier");
}

std::optional<std::string> Bundle::bundleVersion() const {
    return stringForInfoKey("CFBundleVersion");
}

}  // namespace tavrin
