#include "common/TavrinPreferences.h"

#include "common/InstancePerRoot.h"
#include "common/Log.h"
#include "common/Paths.h"
#include "common/PropertyList.h"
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
    return found->second.truthValue().value_or(fallback);
}

}  // namespace

std::shared_ptr<TavrinPreferences> TavrinPreferences::sharedInstanceOn(const char* function, const char* path,
                                                                       const char* kind) {
    static InstancePerRoot<TavrinPreferences> instances;
    return instances.get([&] {
        TLOG_INFO_IN(function, "TavrinPreferences initialized for {}", kind);
        return createWithPath(Paths::resolve(path));
    });
}

std::shared_ptr<TavrinPreferences> TavrinPreferences::sharedInstanceForSystemDaemon() {
    return sharedInstanceOn(__func__, kSystemPath, "System Daemon");
}

std::shared_ptr<TavrinPreferences> TavrinPreferences::sharedInstance() {
    return sharedInstanceOn(__func__, kUserPath, "User Daemon");
}

std::shared_ptr<TavrinPreferences> TavrinPreferences::createWithPath(std::string path) {
    std::shared_ptr<TavrinPreferences> preferences(new TavrinPreferences(std::move(path)));
    preferences->readPreferences();
    return preferences;
}

void TavrinPreferences::readPreferences() {
    auto dictionary = PropertyList::readDictionary(path_);
    TLOG_INFO("Preferences for com.lumabrook.tavrin: {}",
              dictionary ? PlistValue(*dictionary).description() : "(null)");
    PlistValue::Dictionary values = dictionary.value_or(PlistValue::Dictionary{});
    hideComputerName_ = truthOf(values, kHideComputerNameKey, false);
    useStaticTCPPort_ = truthOf(values, kUseStaticPortKey, false);
    running_ = truthOf(values, kRunningKey, true);
    std::int32_t latest = 0;
    if (auto found = values.find(kLatestVersionKey); found != values.end()) {
        latest = found->second.int32Value().value_or(0);
    }
    latestVersion_ = latest;
    TLOG_INFO("preferences.running:{}", yesNo(running_));
    TLOG_INFO("preferences.useStaticTCPPort:{}", yesNo(useStaticTCPPort_));
    TLOG_INFO("preferences.hideComputerName:{}", yesNo(hideComputerName_));
    announceChanges();
}

void TavrinPreferences::writePreferences() {
    PlistValue::Dictionary dictionary;
    dictionary.emplace(kHideComputerNameKey, hideComputerName_.load());
    dictionary.emplace(kRunningKey, running_.load());
    dictionary.emplace(kUseStaticPortKey, useStaticTCPPort_.load());
    dictionary.emplace(kLatestVersionKey, latestVersion_.load());
    // The result is deliberately not examined: a missing folder just means nothing is written yet.
    PropertyList::writeXmlInPlace(path_, PlistValue(std::move(dictionary)));
    announceChanges();
}

void TavrinPreferences::resetPreferences() {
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
