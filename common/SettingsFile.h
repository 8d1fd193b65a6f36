#pragma once

#include <optional>
#include <string>

#include "common/PlistValue.h"

namespace tavrin {

/// One settings file as its store reads and writes it ("preferences.plist", "printers.plist", the user
/// settings). The folder of the product settings is shared by a group, so the file is handled as
/// platform::SafeFile handles files there:
/// - only a regular file is read, never through a symbolic link and never blocking (a FIFO, a device,
///   a folder or a link counts as unreadable);
/// - a write replaces the file whole (new file in the folder, synced, renamed over the path), so no
///   reader sees a part and a failed write leaves the old file;
/// - a file that is present but could not be read is never written over; moveAside() clears the way.
/// It remembers the bytes it last read or wrote, so that a watcher's event can be told from a change.
/// Not thread-safe: its store uses it on the main thread.
class SettingsFile {
public:
    /// absent: nothing at the path, or an empty file (both read as the defaults and may be written);
    /// readable: a property list with a dictionary at its root; unreadable: anything else.
    enum class State { absent, readable, unreadable };

    explicit SettingsFile(std::string path);

    const std::string& path() const { return path_; }
    State state() const { return state_; }
    /// Why the file could not be read, for a person ("it is larger than 16 MiB"); empty unless
    /// unreadable.
    const std::string& readProblem() const { return readProblem_; }
    /// Why the last write or move failed (the system's text, "No space left on device", or the read
    /// problem of a file that is not written over); empty after a write that succeeded.
    const std::string& writeProblem() const { return writeProblem_; }

    /// Reads the file: its root dictionary, or nothing when it is absent or unreadable (logged with the
    /// reason). With `holdTornRewrite`, a file that looks like a rewrite in place caught half-way (empty,
    /// or bytes that are no property list, where the last read or write left other content) is not
    /// taken in: nothing is answered, logged or remembered, and caughtMidRewrite() says so.
    std::optional<PlistValue::Dictionary> read(bool holdTornRewrite = false);

    /// Whether the last read() held the file back as a rewrite caught half-way.
    bool caughtMidRewrite() const { return caughtMidRewrite_; }

    /// Whether the last read() found other content than the read or write before it: other bytes, or
    /// another reason not to read it. An absent file and an empty one have the same (no) content.
    bool changed() const { return changed_; }

    /// Writes the value as an XML property list, replacing the file whole. Refused, without touching
    /// the file, while the file is unreadable. Answers whether the file now holds the value.
    bool write(const PlistValue& value);

    /// Whether the last write failed for another reason than the write before it (which may have
    /// succeeded): a run of failures for one reason is news once. A refused write is no news: the file
    /// was found unreadable when it was read.
    bool writeFailureIsNews() const { return writeFailureIsNews_; }

    /// Renames whatever stands at the path (a link itself, not its target) to a dated name in the same
    /// folder, "printers-20261213-093015.plist", and counts the file as absent from then on. Answers
    /// the new path; nothing when nothing could be moved (logged).
    std::optional<std::string> moveAside();

private:
    void remember(State state, std::string bytes, std::string problem);

    std::string path_;
    State state_ = State::absent;
    std::string bytes_;
    std::string readProblem_;
    std::string writeProblem_;
    bool changed_ = false;
    bool caughtMidRewrite_ = false;
    bool writeFailureIsNews_ = false;
};

}  // namespace tavrin
