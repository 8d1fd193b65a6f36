#pragma once

#include <string>

namespace tavrin {

/// Looks after the applications delivered in one folder of this application's bundle, its base path
/// (".../tavrinPro.app/Contents/Library/LoginItems"): adds them to the user's session login items (XDG
/// autostart entries), tests for and removes such items, launches them, tests whether they run and asks
/// them to quit. Keeps nothing but the base path: every operation reads the live login items and the
/// live process list. Where an operation takes a name, it is a file name in the base path
/// ("TavrinProStatus.app"); where it takes a path, the path is complete.
///
/// Running applications are recognised by their bundle identifier, "com.lumabrook.<name without its
/// extension>". Main thread only.
class LoginItemHelper {
public:
    explicit LoginItemHelper(std::string basePath);

    const std::string& basePath() const { return basePath_; }

    /// Whether a login item resolves to exactly basePath/name.
    bool checkStatusOfApp(const std::string& name) const;
    /// Adds a login item for the bundle at `path`, after the existing ones; tests for nothing first.
    void addAppAsLoginItem(const std::string& path) const;
    /// Removes every login item whose resolved path contains `text` (case-sensitive).
    void deleteAppAsLoginItemByName(const std::string& text) const;
    /// Whether a login item resolves to exactly `path` (case-sensitive, whole path).
    bool checkAppFromLoginItem(const std::string& path) const;
    /// Launches basePath/name in the background without giving it the focus; a failure is ignored.
    void startApp(const std::string& name) const;
    /// Whether an application with the bundle identifier made from `name` runs for this user.
    bool isAppRunning(const std::string& name) const;
    /// Makes basePath/name a login item and, when `start` is set, launches it.
    void registerLoginItem(const std::string& name, bool start) const;
    /// Removes the login items whose path contains `name`, then asks every running application with
    /// the bundle identifier made from `name` to quit (SIGTERM).
    void unregisterLoginItem(const std::string& name) const;

    /// "com.lumabrook.%@" with the name without its path extension.
    static std::string bundleIdentifierForName(const std::string& name);

private:
    std::string basePath_;
};

}  // namespace tavrin
