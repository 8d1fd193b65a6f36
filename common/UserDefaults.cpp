/*
 * Finds the running program's standard defaults file by its bundle identifier and removes keys
 * from it, rewriting the file only when one of the keys was actually present.
 */
#include "common/UserDefaults.h"

#include <errno.h>

#include "common/Paths.h"
#include "common/PropertyList.h"
#include "platform/bundle/Bundle.h"
#include "platform/files/SafeFile.h"

namespace tavrin {

using platform::SafeFile;

std::string UserDefaults::bundleIdentifier() {
    if (const auto bundle = platform::Bundle::mainBundle()) {
        if (auto identifier = bundle->bundleIdentifier()) {
            return *identifier;
        }
    }
    // program_invocation_short_name is the GNU libc name of the executable without its directory.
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
        // erase runs before the ||, so every key is removed even after one has been found.
        removed = dictionary->erase(key) > 0 || removed;
    }
    if (removed) {
        SafeFile::replaceContents(path_, PropertyList::toXml(PlistValue(std::move(*dictionary))));
    }
}

}  // namespace tavrin
