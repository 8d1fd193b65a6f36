/*
 * Finds bundles by walking the text of a path up to its ".app" folders, and reads string keys from
 * a bundle's Info.plist through libplist. Each key query opens, size-checks, reads and parses the
 * file anew, then releases the parsed tree before returning. mainBundle() joins executablePath()
 * and bundleContaining().
 */
#include "platform/bundle/Bundle.h"

#include <plist/plist.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <system_error>

namespace tavrin::platform {

std::optional<Bundle> Bundle::mainBundle() {
    const std::string executable = executablePath();
    if (executable.empty()) {
        return std::nullopt;
    }
    return bundleContaining(executable);
}

std::string Bundle::executablePath() {
    std::error_code error;
    const auto executable = std::filesystem::read_symlink("/proc/self/exe", error);
    // A failed readlink yields the empty path, which mainBundle() treats as being outside any
    // bundle.
    return error ? std::string() : executable.string();
}

std::string Bundle::invocationPath() {
    std::ifstream cmdline("/proc/self/cmdline", std::ios::binary);
    std::string first;
    // Only the first NUL-terminated argument is taken, and an unreadable or empty cmdline gives
    // "".
    std::getline(cmdline, first, '\0');
    return first;
}

std::optional<Bundle> Bundle::bundleContaining(const std::string& path) {
    auto bundles = enclosingBundlePaths(path);
    if (bundles.empty()) {
        return std::nullopt;
    }
    // The walk starts at the path itself and goes upward, so the first entry is the innermost
    // bundle.
    return Bundle(std::move(bundles.front()));
}

std::vector<std::string> Bundle::enclosingBundlePaths(const std::string& path) {
    std::vector<std::string> bundles;
    // "/" and the empty path have no relative part: the walk ends there.
    for (std::filesystem::path folder(path); folder.has_relative_path(); folder = folder.parent_path()) {
        // extension() of "x.app.bak" is ".bak", and of ".app" it is empty, so neither is kept.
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

std::optional<std::string> Bundle::stringForInfoKey(const std::string& key) const {
    // Opening at the end makes tellg report the size, and a file that fails to open counts as size
    // 0.
    std::ifstream in(infoPlistPath(), std::ios::binary | std::ios::ate);
    const std::streamoff size = in ? static_cast<std::streamoff>(in.tellg()) : 0;
    if (size <= 0 || static_cast<std::uint64_t>(size) > kMaxInfoPlistSize) {
        return std::nullopt;
    }
    std::string bytes(static_cast<std::size_t>(size), '\0');
    in.seekg(0);
    in.read(bytes.data(), size);
    // The buffer is cut to what was actually read, in case the file shrank meanwhile.
    bytes.resize(static_cast<std::size_t>(in.gcount()));
    plist_t parsed = nullptr;
    // libplist detects XML or binary form; on failure `parsed` stays null and is refused below.
    plist_from_memory(bytes.data(), static_cast<uint32_t>(bytes.size()), &parsed);
    // The tree is freed at every return that follows.
    const std::unique_ptr<void, void (*)(plist_t)> root(parsed, &plist_free);
    if (!root || plist_get_node_type(root.get()) != PLIST_DICT) {
        return std::nullopt;
    }
    plist_t item = plist_dict_get_item(root.get(), key.c_str());
    if (item == nullptr || plist_get_node_type(item) != PLIST_STRING) {
        return std::nullopt;
    }
    char* text = nullptr;
    plist_get_string_val(item, &text);
    if (text == nullptr) {
        return std::nullopt;
    }
    std::string value(text);
    // libplist hands back its own copy, which is freed here once it is in `value`.
    std::free(text);
    return value;
}

std::optional<std::string> Bundle::bundleIdentifier() const {
    return stringForInfoKey("CFBundleIdentifier");
}

std::optional<std::string> Bundle::bundleVersion() const {
    return stringForInfoKey("CFBundleVersion");
}

}  // namespace tavrin::platform
