#pragma once

#include <optional>
#include <string>
#include <vector>

namespace tavrin {

/// The version of the running system and of the running application, as text, for the feedback mail
/// and the status menu. Nothing is cached: every call reads the files anew. A missing answer is
/// nothing; callers that print it show "(null)" (see text()).
class SystemVersion {
public:
    /// "/System/Library/CoreServices/SystemVersion.plist" (below TAVRIN_ROOT): present where a root
    /// carries one, such as a test root.
    static constexpr const char* kSystemVersionFile = "/System/Library/CoreServices/SystemVersion.plist";

    /// "ProductVersion" of the system version file where that file exists; else PRETTY_NAME of the
    /// system's os-release file (/etc/os-release, then /usr/lib/os-release); else nothing.
    static std::optional<std::string> currentSystemVersion();

    /// "CFBundleVersion" of the running program's own bundle (the innermost ".app" folder holding its
    /// executable); nothing outside a bundle or without the key.
    static std::optional<std::string> currentApplicationVersion();

    /// currentSystemVersion() over the given files: the property list at `systemVersionPlist` when it
    /// exists (its "ProductVersion" string, or nothing when it has none), else the first readable
    /// os-release file of `osReleaseFiles` (its PRETTY_NAME, or nothing).
    static std::optional<std::string> systemVersionFrom(const std::string& systemVersionPlist,
                                                        const std::vector<std::string>& osReleaseFiles);

    /// The value of `key` in os-release text (shell-style KEY=value lines, value optionally quoted);
    /// nothing when the key is absent.
    static std::optional<std::string> osReleaseValue(const std::string& text, const std::string& key);

    /// The text of a possibly missing answer: the value, or "(null)".
    static std::string text(const std::optional<std::string>& value) { return value.value_or("(null)"); }
};

}  // namespace tavrin
