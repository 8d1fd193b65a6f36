#include "tavrinDaemon/IppVirtualDestination.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "common/DateStamp.h"
#include "common/Log.h"
#include "common/Paths.h"
#include "common/PrinterConfig.h"
#include "platform/apps/Workspace.h"
#include "platform/files/JobWorkFolder.h"
#include "platform/files/OpenedFiles.h"
#include "tavrinDaemon/DaemonLimits.h"
#include "tavrinDaemon/IppAttribute.h"
#include "tavrinDaemon/IppJob.h"

namespace tavrin {

namespace {

std::string nameText(const std::optional<std::string>& name) {
    return name.value_or("(null)");
}

// Gives the file the folder's owner, group, permission bits and dates, as far as the system permits.
// Only the read, write and execute bits are copied: a set-id or sticky bit of a folder means something
// else on a file.
void applyFolderAttributes(const std::string& folder, const std::string& file) {
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0) {
        return;
    }
    const int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        return;
    }
    [[maybe_unused]] int ignored = fchown(fd, st.st_uid, st.st_gid);
    ignored = fchmod(fd, st.st_mode & 0777);
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    ignored = futimens(fd, times);
    ::close(fd);
}

}  // namespace

IppVirtualDestination::IppVirtualDestination(std::string name, std::shared_ptr<PrinterConfig> printerConfig,
                                             std::optional<std::string> noteText,
                                             std::shared_ptr<const TavrinPreferences> preferences)
    : IppDestination(std::move(name), std::move(printerConfig), std::move(noteText), std::move(preferences)) {
    TLOG_INFO("Publishing {}", this->name());
    updateTXTData(startTXTRecord(), kVirtualQueueName);
}

std::shared_ptr<IppVirtualDestination> IppVirtualDestination::create(
    std::string name, std::shared_ptr<PrinterConfig> printerConfig, std::optional<std::string> noteText,
    std::shared_ptr<const TavrinPreferences> preferences) {
    return std::make_shared<IppVirtualDestination>(std::move(name), std::move(printerConfig),
                                                   std::move(noteText), std::move(preferences));
}

bool IppVirtualDestination::submitJob(std::shared_ptr<IppJob> job, const std::string& jobName) {
    if (!job) {
        return false;
    }
    // The job already carries its name; an empty argument stands for a job without one.
    if (job->jobName() || !jobName.empty()) {
        job->setJobName(jobName);
    }
    const auto& config = printerConfig();
    if (config && config->isSaveToFileType()) {
        return saveJobToPDF(job);
    }
    if (config && config->isOpenWithAppType()) {
        return openJob(job);
    }
    // A printer of no known kind can deliver nothing: say so rather than report success.
    TLOG_INFO("Printer {} has no known type; the job is not delivered", name());
    job->setFailure(IppJob::kStatusDeviceError, "The printer has no known type");
    return false;
}

std::string IppVirtualDestination::saveFolderOf(const PrinterConfig* printerConfig) {
    std::string folder = printerConfig ? printerConfig->folder().value_or("") : "";
    if (folder.empty()) {
        return Paths::resolve(kDefaultSaveFolder);
    }
    return folder.starts_with("~") ? Paths::resolve(folder) : folder;
}

std::string IppVirtualDestination::dateText() {
    return dateStamp();
}

bool IppVirtualDestination::saveJobToPDF(const std::shared_ptr<IppJob>& job) {
    TLOG_INFO("Job submitted with name: {}", nameText(job->jobName()));
    if (const auto& range = job->pageRange()) {
        // The range is applied when the job's PDF is written (IppJob::writePdfToFilename); this line
        // only records it.
        TLOG_INFO(
            "Saving job with page range as PDF, but lacking the ability to extract out the page range of "
            "({}, {})",
            range->attrLowerIntValue(), range->attrUpperIntValue());
    }
    const std::string folder = saveFolderOf(printerConfig().get());
    std::error_code error;
    if (!std::filesystem::exists(folder, error)) {
        TLOG_INFO("Directory {} does not exist, creating it", folder);
        std::filesystem::create_directories(folder, error);
        if (error) {
            TLOG_INFO("Error creating tavrinPDF Directory: {}", error.message());
        }
    } else {
        TLOG_INFO("Directory {} already exist", folder);
    }
    const std::string date = dateText();
    job->setRemoteJobId(IppJob::nextJobId());
    // Written in a private folder inside the save folder, then moved under its final name: the file
    // appears whole or not at all, and never replaces another (a second job of the same name in the
    // same second is saved as "<date>-<name> 2.pdf").
    const auto work = platform::JobWorkFolder::create(folder);
    if (!work) {
        TLOG_INFO("Cannot write into {}: {}", folder, std::generic_category().message(errno));
        job->setFailure(IppJob::kStatusDeviceError, "The job could not be stored");
        return false;
    }
    if (!job->writeJobDataToFilename(work->documentPath())) {
        return false;
    }
    applyFolderAttributes(folder, work->documentPath());
    const std::string safeName = job->safeFileName();
    const auto saved = work->publish([&](int attempt) {
        const std::string number = attempt == 1 ? "" : " " + std::to_string(attempt);
        return platform::JobWorkFolder::fittingName(date + "-", safeName, number + ".pdf");
    });
    if (!saved) {
        TLOG_INFO("Cannot save the job in {}: {}", folder, std::generic_category().message(errno));
        job->setFailure(IppJob::kStatusDeviceError, "The job could not be stored");
        return false;
    }
    TLOG_INFO("Saved job as {}", *saved);
    return true;
}

platform::Workspace::OpenResult IppVirtualDestination::openFileWithCatalogueApplication(
    const std::string& path, const std::string& application) {
    using platform::Workspace;
    const std::string component = std::filesystem::path(application).filename().string();
    std::string name = component;
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (name == "mail.app") {
        return Workspace::composeMailWithAttachment(path);
    }
    if (name == "preview.app") {
        return Workspace::openFileWithDefaultApplication(path, "application/pdf");
    }
    const bool bundleName = name.size() > 4 && name.ends_with(".app");
    auto result = Workspace::openFileWithApplication(
        path, bundleName ? component.substr(0, component.size() - 4) : application);
    if (result.noSuchApplication) {
        result = Workspace::openFileWithDefaultApplication(path, "application/pdf");
        result.noSuchApplication = true;
    }
    return result;
}

bool IppVirtualDestination::takeLaunch(std::size_t perMinute) {
    const auto now = std::chrono::steady_clock::now();
    std::lock_guard lock(launchesMutex_);
    while (!launches_.empty() && now - launches_.front() >= std::chrono::minutes(1)) {
        launches_.pop_front();
    }
    if (launches_.size() >= perMinute) {
        return false;
    }
    launches_.push_back(now);
    return true;
}

bool IppVirtualDestination::openJob(const std::shared_ptr<IppJob>& job) {
    job->setRemoteJobId(1);
    TLOG_INFO("Job submitted with name: {}", nameText(job->jobName()));
    // Every job starts an application on the user's screen: a flood of jobs must not start a flood of
    // them.
    const std::size_t perMinute = DaemonLimits::appLaunchesPerMinute();
    if (!takeLaunch(perMinute)) {
        TLOG_INFO("{} opened {} documents within the last minute; this job is refused", name(), perMinute);
        job->setFailure(IppJob::kStatusServerBusy,
                        fmt::format("The printer opens at most {} documents a minute ({})", perMinute,
                                    DaemonLimits::kAppLaunchesPerMinuteVariable));
        return false;
    }
    if (const auto& range = job->pageRange()) {
        // The range is applied when the job's PDF is written (IppJob::writePdfToFilename); this line
        // only records it.
        TLOG_INFO(
            "Opening job with page range as PDF, but lacking the ability to extract out the page range of "
            "({}, {})",
            range->attrLowerIntValue(), range->attrUpperIntValue());
    }
    // The application is handed a file of this job's own, under the job's name, in a folder made for it
    // alone: a later job of the same name never replaces it while the application reads it.
    const auto work = job->createPrivateWorkFolder();
    if (!work) {
        return false;
    }
    platform::JobWorkFolder::sweep(work->folder());  // files opened long ago
    if (!job->writeJobDataToFilename(work->documentPath())) {
        return false;
    }
    // The file stays for the application, within the bounds on what opened files may take: the
    // oldest go first.
    const auto bounds = DaemonLimits::openedFiles();
    const std::string name = platform::JobWorkFolder::fittingName("", job->safeFileName(), ".pdf");
    const auto written =
        work->restrictToOwner() ? platform::OpenedFiles::publish(*work, name, bounds) : std::nullopt;
    if (!written && errno == EFBIG) {
        TLOG_INFO("The document is larger than the {} bytes opened files may take; it is not opened",
                  bounds.bytes);
        job->setFailure(IppJob::kStatusRequestEntityTooLarge,
                        fmt::format("The document is larger than opened files may take ({})",
                                    DaemonLimits::kOpenedFilesBytesVariable));
        return false;
    }
    if (!written) {
        TLOG_INFO("Cannot write {}/{}: {}", work->folder(), name, std::generic_category().message(errno));
        job->setFailure(IppJob::kStatusDeviceError, "The job could not be stored");
        return false;
    }
    const std::string& path = *written;
    const std::string application = printerConfig() ? printerConfig()->app().value_or("") : "";
    const auto result = openFileWithCatalogueApplication(path, application);
    if (result.noSuchApplication) {
        TLOG_INFO("No application named {} is installed; opening {} with the default application for PDF",
                  application, path);
    }
    if (!result.launched) {
        TLOG_INFO("Could not open {} with {}: {}", path, application, result.error);
        job->setFailure(IppJob::kStatusDeviceError, "The document could not be opened");
        platform::JobWorkFolder::discardOwnFolder(path);  // a failed job leaves nothing behind
        return false;
    }
    return true;
}

}  // namespace tavrin
