#pragma once

#include <optional>
#include <string>
#include <vector>

namespace tavrin::platform {

/// An application bundle on disk: a folder whose name ends in ".app", holding "Contents/Info.plist",
/// "Contents/Resources/" and the executable inside "Contents/". The programs are installed as such
/// folders, so they find their version, resources and identity there, and another program's identity
/// in its own bundle.
///
/// A Bundle is a path and nothing more: every question reads the disk afresh (Info.plist is small and
/// asked for rarely), so a bundle that is replaced on disk answers for its new content. Every function
/// may be called from any thread. A bundle whose Info.plist is missing, unreadable, larger than
/// kMaxInfoPlistSize or no dictionary answers nothing for each key, and no function fails otherwise.
class Bundle {
public:
    /// An Info.plist larger than this is not read.
    static constexpr std::size_t kMaxInfoPlistSize = 16 * 1024 * 1024;

    /// The bundle rooted at `path` (its ".app" folder); nothing is checked until asked.
    explicit Bundle(std::string path) : path_(std::move(path)) {}

    /// The bundle of the running program: the innermost ".app" folder on the path of its executable
    /// (/proc/self/exe, links resolved). Nothing when the program runs outside a bundle.
    static std::optional<Bundle> mainBundle();

    /// The path of the running program's executable with links resolved (/proc/self/exe); "" when the
    /// kernel does not tell.
    static std::string executablePath();

    /// The path the running program was started by: its first argument, as given (relative, or through
    /// links, as the user or the service manager named it), from /proc/self/cmdline; "" when unknown.
    /// The ".app" folders on this path are the ones the user sees and may move.
    static std::string invocationPath();

    /// The bundle holding `path` (a file or folder inside it, or the bundle folder itself): the innermost
    /// ".app" folder on it. Nothing when no folder on the path is a bundle.
    static std::optional<Bundle> bundleContaining(const std::string& path);

    /// The ".app" folders on `path`, innermost first, read from the text of the path alone (nothing on
    /// disk is consulted, links are not resolved): walking up to "/" for an absolute path, to its first
    /// component for a relative one. A component counts when its extension is exactly "app"
    /// ("x.app.bak" and ".app" do not).
    static std::vector<std::string> enclosingBundlePaths(const std::string& path);

    /// The ".app" folder, as given.
    const std::string& path() const { return path_; }
    /// "<path>/Contents/Info.plist" (XML or binary property list).
    std::string infoPlistPath() const;
    /// "<path>/Contents/Resources": the bundle's images, filters and other resources.
    std::string resourcesPath() const;

    /// The string under `key` in Info.plist's root dictionary; nothing when the key is missing or holds
    /// another type.
    std::optional<std::string> stringForInfoKey(const std::string& key) const;
    /// "CFBundleIdentifier", e.g. "org.example.Viewer".
    std::optional<std::string> bundleIdentifier() const;
    /// "CFBundleVersion", e.g. "1.2.3".
    std::optional<std::string> bundleVersion() const;

private:
    std::string path_;
};

}  // namespace tavrin::platform
