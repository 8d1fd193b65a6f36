#pragma once

#include <initializer_list>
#include <string>

namespace tavrin {

/// The process's standard user defaults: the property list
/// "~/Library/Preferences/<bundle identifier>.plist" of the running program.
class UserDefaults {
public:
    static UserDefaults standardUserDefaults();

    explicit UserDefaults(std::string path) : path_(std::move(path)) {}

    /// The bundle identifier of the running program: "CFBundleIdentifier" of the Info.plist of the
    /// application bundle that holds the executable, else "com.lumabrook.<program name>".
    static std::string bundleIdentifier();

    const std::string& path() const { return path_; }

    /// Removes the keys and replaces the file whole (SafeFile::replaceContents) when any of them was
    /// present; a missing or unreadable file is no failure and is left alone.
    void removeObjectsForKeys(std::initializer_list<const char*> keys);

private:
    std::string path_;
};

}  // namespace tavrin
