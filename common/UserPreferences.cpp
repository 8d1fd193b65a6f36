/*
 * Keeps the two user settings, version check and status bar, in memory and moves them to and from
 * a SettingsFile in the same way as TavrinPreferences. The file's path is worked out again at each
 * access, and currentFile swaps in a fresh SettingsFile when the path moves. For that reason every
 * read, write and move goes through currentFile.
 */
#include "common/UserPreferences.h"

#include "common/InstancePerRoot.h"
#include "common/Log.h"
#include "common/Paths.h"

namespace tavrin {

namespace {

constexpr const char* kCheckVersionKey = "newVersionEnabled";
constexpr const char* kStatusBarKey = "statusBarEnabled";

bool truthOf(const PlistValue::Dictionary& dictionary, const char* key) {
    auto found = dictionary.find(key);
    return found != dictionary.end() && found->second.truthValue().value_or(false);
}

}  // namespace

std::shared_ptr<UserPreferences> UserPreferences::sharedInstance() {
    static InstancePerRoot<UserPreferences> instances;
    return instances.get([] { return create(); });
}

std::shared_ptr<UserPreferences> UserPreferences::create(std::optional<std::string> path) {
    std::shared_ptr<UserPreferences> preferences(new UserPreferences(std::move(path)));
    preferences->readPreferences();
    return preferences;
}

std::string UserPreferences::backingStoreFilename() const {
    // An explicit path wins; otherwise kPath is resolved anew at each call, so a change of
    // settings root gives a different file.
    return path_ ? *path_ : Paths::resolve(kPath);
}

SettingsFile& UserPreferences::currentFile() {
    if (std::string path = backingStoreFilename(); path != file_.path()) {
        // Replacing file_ drops whatever state the old object held for the old path.
        file_ = SettingsFile(std::move(path));
    }
    return file_;
}

void UserPreferences::readPreferences() {
    load();
    announceChanges();
}

bool UserPreferences::readPreferencesIfChanged() {
    auto dictionary = currentFile().read();
    // currentFile() above has already settled file_, so file_ here is the object that was just
    // read.
    if (!file_.changed()) {
        return false;
    }
    apply(dictionary);
    announceChanges();
    return true;
}

void UserPreferences::load() {
    apply(currentFile().read());
}

void UserPreferences::apply(const std::optional<PlistValue::Dictionary>& dictionary) {
    TLOG_INFO_IN("readPreferences", "Preferences for com.lumabrook.tavrin: {}",
                 dictionary ? PlistValue(*dictionary).description() : "(null)");
    // The defaults differ by case: no readable file turns both settings on, while a file without a
    // key, or with a value that is not a truth value, turns that setting off.
    if (dictionary) {
        checkVersion_ = truthOf(*dictionary, kCheckVersionKey);
        statusBarEnabled_ = truthOf(*dictionary, kStatusBarKey);
    } else {
        checkVersion_ = true;
        statusBarEnabled_ = true;
    }
}

bool UserPreferences::writePreferences() {
    PlistValue::Dictionary dictionary;
    dictionary.emplace(kCheckVersionKey, checkVersion_.load());
    dictionary.emplace(kStatusBarKey, statusBarEnabled_.load());
    const bool written = currentFile().write(PlistValue(std::move(dictionary)));
    if (!written) {
        // As in the product settings, a failed write reloads what is on disk before announcing.
        load();  // what is on disk
    }
    announceChanges();
    if (!written && file_.writeFailureIsNews()) {
        observers_.announce(
            [this](UserPreferencesObserver& observer) { observer.userPreferencesWriteDidFail(*this); });
    }
    return written;
}

std::optional<std::string> UserPreferences::moveFileAside() {
    auto moved = currentFile().moveAside();
    if (moved) {
        readPreferences();
    }
    return moved;
}

void UserPreferences::announceChanges() {
    observers_.announce(
        [this](UserPreferencesObserver& observer) { observer.userPreferencesDidChange(*this); });
}

}  // namespace tavrin
