#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tavrin::platform {

/// The user's session login items: the XDG autostart entries (desktop entry files) in
/// "$XDG_CONFIG_HOME/autostart", "~/.config/autostart" when the variable is unset or empty. The folder
/// is read anew by every call; nothing is cached.
///
/// An entry resolves to what its Exec line starts: the application bundle (innermost ".app" folder)
/// holding the program, or the program itself outside a bundle. An entry does not resolve when it is
/// hidden (Hidden=true), has no [Desktop Entry] Exec, names its program without an absolute path, or
/// names a program that does not exist.
class LoginItems {
public:
    /// Variables an entry sets for the program it starts.
    using Environment = std::vector<std::pair<std::string, std::string>>;

    struct Item {
        std::string file;  // the entry's file
        std::string path;  // what it resolves to
    };

    /// The autostart folder.
    static std::string folder();

    /// The entries that resolve, in file-name order.
    static std::vector<Item> resolvedItems();

    /// Adds an entry that starts the executable of the bundle at `bundlePath` ("<bundle>/Contents/<name
    /// without .app>"), under a file name no other entry uses ("<name>.desktop", else "<name>-2.desktop",
    /// ...), creating the folder when needed, with `environment` set for it ("env NAME=value ...").
    /// No other file is touched. Answers whether it was written.
    static bool add(const std::string& bundlePath, const Environment& environment = {});

    /// Removes the entry's file; answers whether it is gone.
    static bool remove(const Item& item);

    /// What the desktop entry `text` resolves to, as resolvedItems() decides.
    static std::optional<std::string> resolve(const std::string& text);

    /// The executable a bundle's entry starts: "<bundle>/Contents/<bundle name without .app>".
    static std::string bundleExecutable(const std::string& bundlePath);

    /// The value of an Exec key that starts `program` with no arguments (through env when `environment`
    /// is not empty), quoted and escaped as desktop entries require.
    static std::string execValue(const std::string& program, const Environment& environment = {});

    /// The arguments of an Exec value, unquoted and unescaped; nothing when it is badly quoted.
    static std::optional<std::vector<std::string>> argumentsOfExec(const std::string& value);

    /// The program an Exec value starts: its first argument, or, when that is env, the first argument
    /// after env's NAME=value settings; nothing when there is none.
    static std::optional<std::string> programOfExec(const std::string& value);
};

}  // namespace tavrin::platform
