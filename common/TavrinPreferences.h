#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "common/ObserverList.h"
#include "common/SettingsFile.h"
#include "common/TavrinPreferencesObserver.h"

namespace tavrin {

/// The product settings shared by the three programs, kept in "preferences.plist": whether the print
/// service runs, whether the IPP server uses its fixed port, whether the computer's name is left out
/// of advertised names, and the last version recorded by the update check. One instance per process.
///
/// The setters change memory only; writePreferences() writes the file. Every read, write and reset
/// ends with an announcement to the observers, on the calling thread (the main thread). The file is
/// read and written as SettingsFile says: a file that is present but cannot be read gives the defaults
/// and is never written over.
class TavrinPreferences {
public:
    static constexpr const char* kSystemPath = "/Library/Application Support/tavrinPro/preferences.plist";
    static constexpr const char* kUserPath = "~/Library/Preferences/com.lumabrook.tavrinPreferences.plist";

    /// The instance on the system path for the current settings root (one per root: see
    /// InstancePerRoot), created and read at the first call. The three programs open it at start
    /// (ApplicationCore) and hand it to the objects that use it.
    static std::shared_ptr<TavrinPreferences> sharedInstanceForSystemDaemon();
    /// The process's settings: the system-path instance once it is open; in a process that opened
    /// none (a test of one class), an instance on the user path, created and read at the first call.
    static std::shared_ptr<TavrinPreferences> sharedInstance();

    /// A separate instance on the given path (already resolved), read at once. The programs use the
    /// shared instance; this exists for tests.
    static std::shared_ptr<TavrinPreferences> createWithPath(std::string path);

    const std::string& backingStoreFilename() const { return file_.path(); }
    /// The file as last read or written: whether it could be read, why a write failed.
    const SettingsFile& file() const { return file_; }

    /// File to memory (defaults where the file or a key is missing, or the file cannot be read), logs
    /// and announces.
    void readPreferences();
    /// readPreferences() when the file's content differs from what this store last read or wrote; a
    /// watcher's event without a change (a touch, an identical rewrite) changes nothing. Answers
    /// whether it read.
    bool readPreferencesIfChanged();
    /// Memory to file as an XML property list holding exactly the four keys, replacing the file whole;
    /// announces. A failed write (a full disk, a folder not writable, a file that could not be read)
    /// leaves the file as it was and brings its values back into memory, so that what observers show
    /// is what is on disk; observers hear preferencesWriteDidFail when the failure is news. Answers
    /// whether the file was written.
    bool writePreferences();
    /// Moves a file that could not be read aside under a dated name (SettingsFile::moveAside) and
    /// reads afresh (the defaults; announces). Answers the new path of the old file.
    std::optional<std::string> moveFileAside();
    /// Removes the settings keys from the process's standard user defaults, announces, then reads the
    /// (unchanged) file again, which announces a second time.
    void resetPreferences();

    void addObserver(const std::shared_ptr<TavrinPreferencesObserver>& observer) { observers_.add(observer); }
    void announceChanges();

    bool hideComputerName() const { return hideComputerName_; }
    void setHideComputerName(bool value) { hideComputerName_ = value; }
    bool running() const { return running_; }
    void setRunning(bool value) { running_ = value; }
    bool useStaticTCPPort() const { return useStaticTCPPort_; }
    void setUseStaticTCPPort(bool value) { useStaticTCPPort_ = value; }
    std::int64_t latestVersion() const { return latestVersion_; }
    void setLatestVersion(std::int64_t value) { latestVersion_ = value; }

    const ObserverList<TavrinPreferencesObserver>& observers() const { return observers_; }

private:
    explicit TavrinPreferences(std::string path) : file_(std::move(path)) {}
    static std::shared_ptr<TavrinPreferences> sharedInstanceOn(const char* function, const char* path,
                                                               const char* kind);
    // File to memory with the log lines, without announcing.
    void load();
    // The file's dictionary (or none) to memory, with the log lines of a read.
    void apply(const std::optional<PlistValue::Dictionary>& dictionary);

    SettingsFile file_;
    std::atomic<bool> hideComputerName_{false};
    std::atomic<bool> running_{false};
    std::atomic<bool> useStaticTCPPort_{false};
    std::atomic<std::int64_t> latestVersion_{0};
    ObserverList<TavrinPreferencesObserver> observers_;
};

}  // namespace tavrin
