#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace tavrin::platform {

class JobWorkFolder;

/// The files handed to other programs from one private folder for job files, each in a folder of its
/// own (JobWorkFolder::publishInOwnFolder()). Nothing but their age removes them otherwise, so they are
/// kept within bounds in number and in bytes, and they give way, oldest first, to a new job that needs
/// their room on the disk: files left for an application never keep a new job from being stored.
///
/// The oldest is the one handed over first (its folder's modification time). A file an application still
/// holds open stays readable by it after it is removed. Thread-safe within the process.
class OpenedFiles {
public:
    struct Bounds {
        std::size_t files = 0;    // files at most
        std::uint64_t bytes = 0;  // their bytes together at most
    };

    /// Hands the job's document over as `name` in a folder of its own inside the work folder's folder
    /// (JobWorkFolder::publishInOwnFolder()), first removing the oldest files there until the new one
    /// fits the bounds together with those that stay. Answers the path, or nothing (errno set): EFBIG
    /// when the document alone is larger than the bound in bytes (nothing is removed then).
    static std::optional<std::string> publish(JobWorkFolder& work, const std::string& name,
                                              const Bounds& bounds);

    /// Removes the oldest files of `folder` until the bounds hold, as when they were lowered. Answers
    /// how many were removed.
    static int trim(const std::string& folder, const Bounds& bounds);

    /// Removes the oldest files of `folder` until its file system has `bytes` free for this user, or
    /// until none is left. Answers how many were removed.
    static int makeRoom(const std::string& folder, std::uint64_t bytes);

    /// The files of `folder` and their bytes together.
    struct Usage {
        std::size_t files = 0;
        std::uint64_t bytes = 0;
    };
    static Usage usage(const std::string& folder);
};

}  // namespace tavrin::platform
