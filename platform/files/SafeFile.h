#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tavrin::platform {

/// Writing job files in folders that other users share, such as /tmp, without being led elsewhere: a
/// file is never written through a symbolic link, never into a file that another user owns, never into
/// a device, pipe or hard link. Whatever stands at the path and cannot be opened safely is removed and a
/// new file is created in its place.
class SafeFile {
public:
    /// Opens `path` for writing, emptied. Answers an open descriptor (close-on-exec), or -1 with errno
    /// set when no file could be opened safely (for instance a folder at the path, a missing folder, or
    /// a foreign file in a sticky folder that cannot be removed).
    static int openForWriting(const std::string& path);

    /// Makes `data` the whole content of the file at `path`, opened as openForWriting() does.
    static bool writeContents(const std::string& path, std::string_view data);

    /// Creates an empty file at `path` when nothing stands there (not even a dangling link); never
    /// writes through a link that someone puts at the path meanwhile (O_EXCL). Answers false only when
    /// nothing stood there and no file could be made.
    static bool createEmptyIfMissing(const std::string& path);

    /// The whole content of a regular file, or nothing when it cannot be read.
    static std::optional<std::string> readContents(const std::string& path);

    /// Copies the file at `from` into the file at `to` (opened as openForWriting() does).
    static bool copyFile(const std::string& from, const std::string& to);
};

}  // namespace tavrin::platform
