#pragma once

#include <string>

namespace tavrin::platform {

/// The one reading of path names the programs share: trailing slashes do not count ("/a/b.app/" is
/// "/a/b.app"), the root stays "/".
class PathName {
public:
    /// `path` without its trailing slashes; "/" (and "//") stays "/", "" stays "".
    static std::string withoutTrailingSlashes(std::string path);

    /// The last component, trailing slashes ignored: "/a/b.app/" -> "b.app"; "/" -> "/".
    static std::string lastComponent(const std::string& path);

    /// The last component without its extension: "/a/printers.plist" -> "printers", "/a/b.app/" -> "b";
    /// a leading dot is no extension (".hidden" stays).
    static std::string baseName(const std::string& path);

    /// `folder` and `name` joined by exactly one slash ("/a/" and "b" -> "/a/b").
    static std::string join(const std::string& folder, const std::string& name);
};

}  // namespace tavrin::platform
