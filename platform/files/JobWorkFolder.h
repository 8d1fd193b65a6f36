#pragma once

#include <chrono>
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
    /// The folder the work folder was made in.
    const std::string& folder() const { return folder_; }
    /// Where the job writes its document: "<work folder>/document.pdf".
    std::string documentPath() const { return path_ + "/document.pdf"; }

    /// Makes the document readable and writable by its owner alone (mode 0600), so that a file handed
    /// to another program grants no one else more. Answers whether it could.
    bool restrictToOwner() const;

    /// Moves the document into the folder under `nameForAttempt(1)`, never replacing a file: when that
    /// name is taken, nameForAttempt(2), nameForAttempt(3), ... are tried in turn. Answers the final
    /// path, or nothing (errno set) when the document could not be moved.
    std::optional<std::string> publish(const std::function<std::string(int attempt)>& nameForAttempt);

    /// Moves the document to "<folder>/.tavrin-open-XXXXXX/<name>", in a folder made for it alone
    /// (mode 0700, a name no other job can have), which stays when this object goes: for a file that
    /// another program opens after we hand it over, and which must keep the name the user sees.
    /// sweep() removes such a folder kOpenedLifetime after it was made (in a folder of the process's own
    /// in /tmp, the next start's sweep removes it with that folder); discardOwnFolder() at once.
    /// Answers the path, or nothing (errno set).
    std::optional<std::string> publishInOwnFolder(const std::string& name);
    /// Removes a file published with publishInOwnFolder() together with its folder.
    static void discardOwnFolder(const std::string& publishedPath);

    static constexpr const char* kOpenedPrefix = ".tavrin-open-";
    /// How long a file handed to another program stays: a viewer, or a mail being written that attaches
    /// it when sent, reads it long after it was opened.
    static constexpr std::chrono::hours kOpenedLifetime{24};

    /// This user's private folder for job files, on disk (never the memory-backed runtime folder), which
    /// no other user can make, take or enter: "<cache folder>/tavrin-jobs" (PrivateFolder::cacheFolder()).
    /// Without a usable cache folder, or when something other than a folder of ours stands at that name,
    /// a folder made once per process and per `temporaryFolder` (a folder on disk such as "/var/tmp", as
    /// the program resolves it) with an unpredictable name, "<temporaryFolder>/.tavrin-job-<pid>-XXXXXX",
    /// which sweep() removes once the process is gone. Either is checked on every call without following
    /// a link (a folder, ours, mode 0700; a folder of ours that others may enter is closed first) and a
    /// vanished one made anew. Nothing (errno set) when no such folder can be had.
    static std::optional<std::string> privateFolder(const std::string& temporaryFolder);
    static constexpr const char* kPrivateFolderName = "tavrin-jobs";

    /// Removes "$XDG_RUNTIME_DIR/tavrin-jobs", where job files were once kept, with everything in it,
    /// when it is a private folder of this user's: the runtime folder is memory of the login session.
    /// Answers whether there was one to remove.
    static bool removeFromRuntimeFolder();

    /// Removes from `folder` the work folders of daemons that no longer run (a kill, a crash, a power
    /// cut) and the folders of opened files older than kOpenedLifetime, and only those this user owns.
    /// Answers how many it removed.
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
