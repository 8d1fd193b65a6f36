#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "common/ObserverList.h"
#include "common/TavrinPreferencesObserver.h"

namespace tavrin {

/// The product settings shared by the three programs, kept in "preferences.plist": whether the print
/// service runs, whether the IPP server uses its fixed port, whether the computer's name is left out
/// of advertised names, and the last version recorded by the update check. One instance per process.
///
/// The setters change memory only; writePreferences() writes the file. Every read, write and reset
/// ends with an announcement to the observers, on the calling thread (the main thread).
class TavrinPreferences {
public:
    static constexpr const char* kSystemPath = "/Library/Application Support/tavrinPro/preferences.plist";
    static constexpr const char* kUserPath = "~/Library/Preferences/com.lumabrook.tavrinPreferences.plist";

    /// The process's instance; the first call of either constructor creates it on the system path
    /// (this one) or the user path (sharedInstance) and every later call answers that instance. One
    /// instance for each settings root (InstancePerRoot), so tests under private roots never share one.
    static std::shared_ptr<TavrinPreferences> sharedInstanceForSystemDaemon();
    static std::shared_ptr<TavrinPreferences> sharedInstance();

    /// A separate instance on the given path (already resolved), read at once. The programs use the
    /// shared instance; this exists for tests.
    static std::shared_ptr<TavrinPreferences> createWithPath(std::string path);

    const std::string& backingStoreFilename() const { return path_; }

    /// File to memory (defaults where the file or a key is missing), logs and announces.
    void readPreferences();
    /// Memory to file as an XML property list holding exactly the four keys, in place; announces.
    void writePreferences();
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
    explicit TavrinPreferences(std::string path) : path_(std::move(path)) {}
    static std::shared_ptr<TavrinPreferences> sharedInstanceOn(const char* function, const char* path,
                                                               const char* kind);

    const std::string path_;
    std::atomic<bool> hideComputerName_{false};
    std::atomic<bool> running_{false};
    std::atomic<bool> useStaticTCPPort_{false};
    std::atomic<std::int64_t> latestVersion_{0};
    ObserverList<TavrinPreferencesObserver> observers_;
};

}  // namespace tavrin
