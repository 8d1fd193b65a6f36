#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <string>

#include "common/ObserverList.h"
#include "common/SettingsFile.h"
#include "common/UserPreferencesObserver.h"

namespace tavrin {

/// The user's own settings: whether the configuration application checks for a new version at start,
/// and whether the status-bar item is shown. Kept in the user's preferences folder; one instance per
/// process. Setters change memory only; every read and write ends with an announcement. The file is
/// read and written as SettingsFile says: a file that is present but cannot be read gives the defaults
/// and is never written over.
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

    /// The file as last read or written: whether it could be read, why a write failed.
    const SettingsFile& file() const { return file_; }

    /// File to memory: both true without a readable dictionary; a key that is absent or of another type
    /// than number or string reads as false. Logs and announces.
    void readPreferences();
    /// readPreferences() when the file's content differs from what this store last read or wrote; a
    /// watcher's event without a change (a touch, an identical rewrite) changes nothing. Answers
    /// whether it read.
    bool readPreferencesIfChanged();
    /// Memory to file as an XML property list holding exactly the two keys, replacing the file whole;
    /// announces. A failed write (a missing or full folder, a file that could not be read) leaves the
    /// file as it was and brings its values back into memory; observers hear
    /// userPreferencesWriteDidFail when the failure is news. Answers whether the file was written.
    bool writePreferences();
    /// Moves a file that could not be read aside under a dated name (SettingsFile::moveAside) and
    /// reads afresh (the defaults; announces). Answers the new path of the old file.
    std::optional<std::string> moveFileAside();

    void addObserver(const std::shared_ptr<UserPreferencesObserver>& observer) { observers_.add(observer); }
    void announceChanges();

    bool checkVersion() const { return checkVersion_; }
    void setCheckVersion(bool value) { checkVersion_ = value; }
    bool statusBarEnabled() const { return statusBarEnabled_; }
    void setStatusBarEnabled(bool value) { statusBarEnabled_ = value; }

private:
    explicit UserPreferences(std::optional<std::string> path)
        : path_(std::move(path)), file_(backingStoreFilename()) {}
    // File to memory with the log line, without announcing.
    void load();
    // The file's dictionary (or none) to memory, with the log lines of a read.
    void apply(const std::optional<PlistValue::Dictionary>& dictionary);
    // The file follows the home folder: a new one when the path has changed since the last use.
    SettingsFile& currentFile();

    const std::optional<std::string> path_;
    SettingsFile file_;
    std::atomic<bool> checkVersion_{false};
    std::atomic<bool> statusBarEnabled_{false};
    ObserverList<UserPreferencesObserver> observers_;
};

}  // namespace tavrin
