#include "common/UserDefaults.h"

#include <errno.h>

#include <filesystem>

#include "common/Paths.h"
#include "common/PropertyList.h"

namespace tavrin {

std::string UserDefaults::bundleIdentifier() {
    std::error_code error;
    std::filesystem::path executable = std::filesystem::read_symlink("/proc/self/exe", error);
    if (!error) {
        for (auto folder = executable.parent_path(); folder.has_relative_path();
             folder = folder.parent_path()) {
            if (folder.extension() == ".app") {
                auto info = PropertyList::readDictionary(folder / "Contents" / "Info.plist");
                if (info) {
                    auto found = info->find("CFBundleIdentifier");
                    if (found != info->end() && found->second.isString()) {
                        return *found->second.asString();
                    }
                }
                break;
            }
        }
    }
    return std::string("com.lumabrook.") + program_invocation_short_name;
}

UserDefaults UserDefaults::standardUserDefaults() {
    return UserDefaults(Paths::resolve("~/Library/Preferences/" + bundleIdentifier() + ".plist"));
}

void UserDefaults::removeObjectsForKeys(std::initializer_list<const char*> keys) {
    auto dictionary = PropertyList::readDictionary(path_);
    if (!dictionary) {
        return;
    }
    bool removed = false;
    for (const char* key : keys) {
        removed = dictionary->erase(key) > 0 || removed;
    }
    if (removed) {
        PropertyList::writeXmlInPlace(path_, PlistValue(std::move(*dictionary)));
    }
}

}  // namespace tavrin
