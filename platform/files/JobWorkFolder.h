#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace tavrin::platform {

/// A private folder in which one job's document is written before it is moved into place, so that a
/// job's file appears whole under its final name or not at all, and no other user can read it on the
/// way: "<folder>/.tavrin-job-<pid>-XXXXXX" (mode 0700) inside the folder the file is meant for, on the
/// same file system, so that the final move is one rename. Everything written for the job (the URF
/// copy, the converter's and the gray filter's own files) lives inside it.
///
/// The folder and whatever is left in it go when the object goes (a failed job leaves nothing);
/// leftovers of a daemon that was killed are removed by sweep() at the next start.
class JobWorkFolder {
public:
    static constexpr const char* kPrefix = ".tavrin-job-";

    /// Makes a new work folder inside `folder`; nullptr (with errno set) when it cannot.
    static std::unique_ptr<JobWorkFolder> create(const std::string& folder);
    ~JobWorkFolder();
    JobWorkFolder(const JobWorkFolder&) = delete;
    JobWorkFolder& operator=(const JobWorkFolder&) = delete;

    const std::string& path() const { return path_; }
    /// Where the job writes its document: "<work folder>/document.pdf".
    std::string documentPath() const { return path_ + "/document.pdf"; }

    /// Makes the document readable and writable by its owner alone (mode 0600), for shared folders
    /// such as /tmp. Answers whether it could.
    bool restrictToOwner() const;

    /// Moves the document into the folder under `nameForAttempt(1)`. With `replace`, a file of that
    /// name is replaced (in one rename); without, no file is ever replaced: the names
    /// nameForAttempt(2), nameForAttempt(3), ... are tried in turn. Answers the final path, or nothing
    /// (errno set) when the document could not be moved.
    std::optional<std::string> publish(const std::function<std::string(int attempt)>& nameForAttempt,
                                       bool replace);

    /// This user's private folder for job files in `temporaryFolder` (the system's "/tmp", as the
    /// program resolves it): "<temporaryFolder>/tavrin-<uid>", so that a job never writes where another
    /// user (or this user's own files) could be met. The path alone.
    static std::string userTemporaryFolderPath(const std::string& temporaryFolder);
    /// The same folder, made when missing (mode 0700). Nothing (errno set) when something else stands
    /// there: a link, a file, a folder of another user; a folder of ours that others may enter is
    /// closed to them first.
    static std::optional<std::string> userTemporaryFolder(const std::string& temporaryFolder);

    /// Removes from `folder` the work folders of daemons that no longer run (a kill, a crash, a power
    /// cut), and only those this user owns. Answers how many it removed.
    static int sweep(const std::string& folder);

    /// `prefix + name + suffix` with `name` cut at a character boundary so that the whole fits in one
    /// file-name component (255 bytes).
    static std::string fittingName(const std::string& prefix, const std::string& name,
                                   const std::string& suffix);

private:
    JobWorkFolder(std::string folder, std::string path);

    std::string folder_;
    std::string path_;
};

}  // namespace tavrin::platform
