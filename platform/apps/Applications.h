#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace tavrin::platform {

/// Starting application bundles and finding and ending the running ones. A bundle is a ".app" folder
/// holding "Contents/Info.plist" and its executable "Contents/<name without .app>".
class Applications {
public:
    /// Starts the bundle's executable without arguments, detached from this process (its own session,
    /// standard input from /dev/null, reaped by a thread of its own when it ends) and without waiting
    /// for it. The program gets
    /// no startup-notification token, so the desktop does not hand it the focus. Answers whether the
    /// executable could be started.
    static bool launch(const std::string& bundlePath);

    /// This user's processes whose executable lies in a bundle (the innermost ".app" folder on the
    /// executable's path) whose Info.plist has this CFBundleIdentifier, found by a scan of /proc. With
    /// `sameEnvironment`, only those whose environment gives that variable the value this process has
    /// (unset and unset match): programs running for another settings root are not this one's to find.
    static std::vector<pid_t> runningWithBundleIdentifier(const std::string& identifier,
                                                          const char* sameEnvironment = nullptr);

    /// Asks the process to end (SIGTERM); answers whether the signal was sent.
    static bool terminate(pid_t pid);
};

}  // namespace tavrin::platform
