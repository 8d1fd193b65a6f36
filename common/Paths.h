#pragma once

#include <string>

namespace tavrin {

/// Resolves every fixed path the programs use. Absolute paths ("/Library/Application Support/...",
/// "/tmp", ...) are placed below the root prefix named by the environment variable TAVRIN_ROOT
/// (unset or empty: "/"), and "~" is the home folder of the user running the process ($HOME). No other
/// code builds such paths, so a test can run every program under a temporary root and home.
class Paths {
public:
    /// The environment variable that names the root prefix.
    static constexpr const char* kRootVariable = "TAVRIN_ROOT";

    /// "/Library/x" -> "$TAVRIN_ROOT/Library/x"; "~/x" -> "$HOME/x"; a relative path is returned as is.
    static std::string resolve(const std::string& path);

    /// The root prefix without a trailing slash ("" when unset, so "/x" stays "/x").
    static std::string root();

    /// $HOME, or the password database's home folder when HOME is unset.
    static std::string home();
};

}  // namespace tavrin
