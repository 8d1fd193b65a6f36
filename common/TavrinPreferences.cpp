/*
 * Keeps the four product settings in memory as atomics and moves them to and from a SettingsFile.
 * Every path from file to memory goes through apply, which fills missing keys with defaults and
 * logs the values; readPreferences, writePreferences, moveFileAside and resetPreferences then
 * announce to the observers. Instances are made only through createWithPath, which reads at once.
 * The shared accessors keep one instance per settings root, and once the system-path instance is
 * open it also answers sharedInstance.
 */
#include "common/TavrinPreferences.h"

#include "common/InstancePerRoot.h"
#include "common/Log.h"
#include "common/Paths.h"
#include "common/UserDefaults.h"

namespace tavrin {

namespace {

constexpr const char* kHideComputerNameKey = "hideComputerNameEnabled";
constexpr const char* kRunningKey = "running";
constexpr const char* kUseStaticPortKey = "UseStaticPort";
constexpr const char* kLatestVersionKey = "latestVer";

const char* yesNo(bool value) {
    return value ? "YES" : "NO";
}

bool truthOf(const PlistValue::Dictionary& dictionary, const char* key, bool fallback) {
    auto found = dictionary.find(key);
    if (found == dictionary.end()) {
        return fallback;
    }
    // A key that is present but cannot be read as a truth value also falls back.
    return found->second.truthValue().value_or(fallback);
}

// One instance of each path for each settings root: the system path's once it is open answers
// sharedInstance() too.
InstancePerRoot<TavrinPreferences> systemInstances;
InstancePerRoot<TavrinPreferences> userInstances;

}  // namespace

std::shared_ptr<TavrinPreferences> TavrinPreferences::sharedInstanceOn(const char* function, const char* path,
                                                                       const char* kind) {
    TLOG_INFO_IN(function, "TavrinPreferences initialized for {}", kind);
    return createWithPath(Paths::resolve(path));
}

std::shared_ptr<TavrinPreferences> TavrinPreferences::sharedInstanceForSystemDaemon() {
    return systemInstances.get(
        [] { return sharedInstanceOn("sharedInstanceForSystemDaemon", kSystemPath, "System Daemon"); });
}

std::shared_ptr<TavrinPreferences> TavrinPreferences::sharedInstance() {
    // When a system-path instance is already open for this root it is answered; the user-path
    // instance is made only otherwise.
    if (auto system = systemInstances.find()) {
        return system;
    }
    return userInstances.get([] { return sharedInstanceOn("sharedInstance", kUserPath, "User Daemon"); });
}

std::shared_ptr<TavrinPreferences> TavrinPreferences::createWithPath(std::string path) {
    std::shared_ptr<TavrinPreferences> preferences(new TavrinPreferences(std::move(path)));
    preferences->readPreferences();
    return preferences;
}

void TavrinPreferences::readPreferences() {
    load();
    announceChanges();
}

bool TavrinPreferences::readPreferencesIfChanged() {
    auto dictionary = file_.read();
    // The file is read before changed() is asked, so the comparison covers the read just made;
    // when nothing differs, memory and observers are left alone.
    if (!file_.changed()) {
        return false;
    }
    apply(dictionary);
    announceChanges();
    return true;
}

void TavrinPreferences::load() {
    apply(file_.read());
}

void TavrinPreferences::apply(const std::optional<PlistValue::Dictionary>& dictionary) {
    TLOG_INFO_IN("readPreferences", "Preferences for com.lumabrook.tavrin: {}",
                 dictionary ? PlistValue(*dictionary).description() : "(null)");
    // No dictionary, from a missing or unreadable file, gives the defaults: hide name off, static
    // port off, running on, latest version 0.
    PlistValue::Dictionary values = dictionary.value_or(PlistValue::Dictionary{});
    hideComputerName_ = truthOf(values, kHideComputerNameKey, false);
    useStaticTCPPort_ = truthOf(values, kUseStaticPortKey, false);
    running_ = truthOf(values, kRunningKey, true);
    std::int32_t latest = 0;
    if (auto found = values.find(kLatestVersionKey); found != values.end()) {
        // The version is taken as a 32-bit integer; a value of another kind becomes 0.
        latest = found->second.int32Value().value_or(0);
    }
    latestVersion_ = latest;
    TLOG_INFO_IN("readPreferences", "preferences.running:{}", yesNo(running_));
    TLOG_INFO_IN("readPreferences", "preferences.useStaticTCPPort:{}", yesNo(useStaticTCPPort_));
    TLOG_INFO_IN("readPreferences", "preferences.hideComputerName:{}", yesNo(hideComputerName_));
}

bool TavrinPreferences::writePreferences() {
    PlistValue::Dictionary dictionary;
    dictionary.emplace(kHideComputerNameKey, hideComputerName_.load());
    dictionary.emplace(kRunningKey, running_.load());
    dictionary.emplace(kUseStaticPortKey, useStaticTCPPort_.load());
    dictionary.emplace(kLatestVersionKey, latestVersion_.load());
    const bool written = file_.write(PlistValue(std::move(dictionary)));
    if (!written) {
        // On failure memory is reloaded from disk before the announcement, so observers are not
        // shown values the file does not hold; the change announcement goes out whether or not the
        // write succeeded.
        load();  // what is on disk
    }
    announceChanges();
    if (!written && file_.writeFailureIsNews()) {
        observers_.announce(
            [this](TavrinPreferencesObserver& observer) { observer.preferencesWriteDidFail(*this); });
    }
    return written;
}

std::optional<std::string> TavrinPreferences::moveFileAside() {
    auto moved = file_.moveAside();
    if (moved) {
        // Only a successful move rereads; after a failed move, memory stays as it was and nothing
        // is announced.
        readPreferences();
    }
    return moved;
}

void TavrinPreferences::resetPreferences() {
    // Only the process's standard user defaults lose these keys; this store's own file is not
    // touched, so the reread that follows brings back the same values.
    UserDefaults::standardUserDefaults().removeObjectsForKeys(
        {kHideComputerNameKey, kRunningKey, kUseStaticPortKey, kLatestVersionKey});
    announceChanges();
    readPreferences();
}

void TavrinPreferences::announceChanges() {
    observers_.announce(
        [this](TavrinPreferencesObserver& observer) { observer.preferencesDidChange(*this); });
}

}  // namespace tavrin
