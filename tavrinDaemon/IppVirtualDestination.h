#pragma once

#include <chrono>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/apps/Workspace.h"
#include "tavrinDaemon/IppDestination.h"

namespace tavrin {

/// The destination of a catalogue printer that is no CUPS queue: a save-to-folder printer ("STF")
/// writes each job as a PDF file into its folder, named "<yyyyMMdd-HHmmss>-<safe job name>.pdf"; an
/// open-with-application printer ("OWA") writes the job as "<safe job name>.pdf" in a folder of its own
/// in this user's private folder for job files (platform::JobWorkFolder::privateFolder()) and opens it
/// with its application, at most DaemonLimits::appLaunchesPerMinute() times in any minute. Its TXT
/// record never has Duplex or Color.
class IppVirtualDestination : public IppDestination {
public:
    /// The folder of save-to-folder printers without a folder of their own.
    static constexpr const char* kDefaultSaveFolder = "~/Documents/tavrinPDF";

    /// Builds the destination and its TXT record (main thread).
    IppVirtualDestination(std::string name, std::shared_ptr<PrinterConfig> printerConfig,
                          std::optional<std::string> noteText,
                          std::shared_ptr<const TavrinPreferences> preferences);

    /// Makes one, shared, as the server's tables hold it.
    static std::shared_ptr<IppVirtualDestination> create(
        std::string name, std::shared_ptr<PrinterConfig> printerConfig, std::optional<std::string> noteText,
        std::shared_ptr<const TavrinPreferences> preferences);

    /// Names the job and delivers it by the record's type (on its job thread). Answers whether the job
    /// was saved or opened; a record of another type delivers nothing, and its job fails (device error).
    bool submitJob(std::shared_ptr<IppJob> job, const std::string& jobName) override;

    /// Saves the job into the record's folder (or the default folder, created when missing) under a
    /// new job id; the file takes the folder's owner, group, permission bits (rwx only) and dates. It
    /// never replaces a file: a name already taken gets " 2", " 3", ... before ".pdf".
    bool saveJobToPDF(const std::shared_ptr<IppJob>& job);

    /// Writes the job as "<safe job name>.pdf" in a folder of its own in the private folder for job files
    /// and opens it with the record's application; the job id becomes 1. The file stays for
    /// platform::JobWorkFolder::kOpenedLifetime, since the application reads it after we hand it over
    /// (a mail attaches it only when sent); each opening removes the files opened longer ago. A job
    /// past the launch rate is refused (server-error-busy) before anything is written; a job whose
    /// application cannot be opened leaves no file.
    bool openJob(const std::shared_ptr<IppJob>& job);

    /// Opens the job file at `path` with the application a record's "APP" names: "mail.app" composes a
    /// new mail with the file attached, "preview.app" opens it with the default application for PDF (both
    /// by the last path component, letter case ignored); a desktop-file id or path names that
    /// application; any other name ("Evince.app", "/Applications/Evince.app") the installed application
    /// of that name without ".app". A name that matches no application opens the file with the default
    /// application for PDF; `noSuchApplication` then tells so.
    static platform::Workspace::OpenResult openFileWithCatalogueApplication(const std::string& path,
                                                                            const std::string& application);

    /// The folder a save-to-folder record saves into: its own ("~" resolved), else the default one.
    static std::string saveFolderOf(const PrinterConfig* printerConfig);

    /// "yyyyMMdd-HHmmss" of the current local time.
    static std::string dateText();

private:
    // Counts a launch now when fewer than `perMinute` happened within the last minute.
    bool takeLaunch(std::size_t perMinute);

    std::mutex launchesMutex_;
    std::deque<std::chrono::steady_clock::time_point> launches_;  // within the last minute
};

}  // namespace tavrin
