#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <string>

#include "common/ObserverList.h"
#include "common/UserPreferencesObserver.h"

namespace tavrin {

/// The user's own settings: whether the configuration application checks for a new version at start,
/// and whether the status-bar item is shown. Kept in the user's preferences folder; one instance per
/// process. Setters change memory only; every read and write ends with an announcement.
class UserPreferences {
public:
    static constexpr const char* kPath = "~/Library/Preferences/com.lumabrook.tavrinUserPreferences.plist";

    /// The process's instance, created and read at the first call; one for each settings root
    /// (InstancePerRoot).
    static std::shared_ptr<UserPreferences> sharedInstance();

    /// A separate instance, read at once. Without a path it follows "~" like the shared one; the
    /// programs use the shared instance, tests use this.
    static std::shared_ptr<UserPreferences> create(std::optional<std::string> path = std::nullopt);

    /// The file's path, with "~" expanded anew at every call.
    std::string backingStoreFilename() const;

    /// File to memory: both YES without a readable dictionary; a key that is absent or of another type
    /// than number or string reads as NO. Logs and announces.
    void readPreferences();
    /// Memory to file as an XML property list holding exactly the two keys, in place; announces.
    void writePreferences();

    void addObserver(const std::shared_ptr<UserPreferencesObserver>& observer) { observers_.add(observer); }
    void announceChanges();

    bool checkVersion() const { return checkVersion_; }
    void setCheckVersion(bool value) { checkVersion_ = value; }
    bool statusBarEnabled() const { return statusBarEnabled_; }
    void setStatusBarEnabled(bool value) { statusBarEnabled_ = value; }

private:
    explicit UserPreferences(std::optional<std::string> path) : path_(std::move(path)) {}

    const std::optional<std::string> path_;
    std::atomic<bool> checkVersion_{false};
    std::atomic<bool> statusBarEnabled_{false};
    ObserverList<UserPreferencesObserver> observers_;
};

}  // namespace tavrin
