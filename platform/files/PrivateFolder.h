#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

namespace tavrin::platform {

/// A folder of this user's that no one else may enter: names made in it cannot be made first, or taken,
/// by another user. Checked through a descriptor opened without following a link.
class PrivateFolder {
public:
    enum class Verdict { ok, unreadable, notFolder, otherUser, openToOthers };
    struct Check {
        Verdict verdict = Verdict::unreadable;
        int error = 0;    // errno, for unreadable
        mode_t mode = 0;  // the permission bits, for openToOthers
    };

    /// Checks `name`, relative to the open folder `at` (AT_FDCWD: a path). With `close`, a folder of
    /// this user's that others may enter is closed to them (mode 0700) and passes.
    static Check check(int at, const std::string& name, bool close);

    /// The user's runtime folder ($XDG_RUNTIME_DIR, without trailing slashes) when it is absolute and
    /// passes check() as it stands; nothing otherwise.
    static std::optional<std::string> runtimeFolder();

    /// The user's cache folder: $XDG_CACHE_HOME when it is absolute, else "$HOME/.cache"; made (mode
    /// 0700) when missing. Nothing when it is not a folder of this user's that only this user may write in,
    /// since a name made in it must not be taken by anyone else. Unlike the runtime folder it lives on
    /// disk, and others may be let in (a link to another disk is followed, as the user meant it).
    static std::optional<std::string> cacheFolder();
};

}  // namespace tavrin::platform
