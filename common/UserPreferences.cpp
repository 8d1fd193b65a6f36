#include "common/UserPreferences.h"

#include "common/InstancePerRoot.h"
#include "common/Log.h"
#include "common/Paths.h"
#include "common/PropertyList.h"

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
    return path_ ? *path_ : Paths::resolve(kPath);
}

void UserPreferences::readPreferences() {
    auto dictionary = PropertyList::readDictionary(backingStoreFilename());
    TLOG_INFO("Preferences for com.lumabrook.tavrin: {}",
              dictionary ? PlistValue(*dictionary).description() : "(null)");
    if (dictionary) {
        checkVersion_ = truthOf(*dictionary, kCheckVersionKey);
        statusBarEnabled_ = truthOf(*dictionary, kStatusBarKey);
    } else {
        checkVersion_ = true;
        statusBarEnabled_ = true;
    }
    announceChanges();
}

void UserPreferences::writePreferences() {
    PlistValue::Dictionary dictionary;
    dictionary.emplace(kCheckVersionKey, checkVersion_.load());
    dictionary.emplace(kStatusBarKey, statusBarEnabled_.load());
    // Not examined: a failed write keeps the values in memory and is not reported.
    PropertyList::writeXmlInPlace(backingStoreFilename(), PlistValue(std::move(dictionary)));
    announceChanges();
}

void UserPreferences::announceChanges() {
    observers_.announce(
        [this](UserPreferencesObserver& observer) { observer.userPreferencesDidChange(*this); });
}

}  // namespace tavrin
