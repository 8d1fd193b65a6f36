#include "tavrinDaemon/IppVirtualDestination.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>

#include "common/Log.h"
#include "common/Paths.h"
#include "common/PrinterConfig.h"
#include "platform/apps/Workspace.h"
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
                                             std::optional<std::string> noteText)
    : IppDestination(std::move(name), std::move(printerConfig), std::move(noteText)) {
    TLOG_INFO("Publishing {}", this->name());
    updateTXTData(startTXTRecord(), kVirtualQueueName);
}

std::shared_ptr<IppVirtualDestination> IppVirtualDestination::create(
    std::string name, std::shared_ptr<PrinterConfig> printerConfig, std::optional<std::string> noteText) {
    return std::make_shared<IppVirtualDestination>(std::move(name), std::move(printerConfig),
                                                   std::move(noteText));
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

std::string IppVirtualDestination::dateText() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y%m%d-%H%M%S", &local);
    return text;
}

bool IppVirtualDestination::saveJobToPDF(const std::shared_ptr<IppJob>& job) {
    TLOG_INFO("Job submitted with name: {}", nameText(job->jobName()));
    if (const auto& range = job->pageRange()) {
        TLOG_INFO(
            "Saving job with page range as PDF, but lacking the ability to extract out the page range of "
            "({}, {})",
            range->attrLowerIntValue(), range->attrUpperIntValue());
    }
    std::string folder = printerConfig() ? printerConfig()->folder().value_or("") : "";
    if (folder.empty()) {
        folder = Paths::resolve(kDefaultSaveFolder);
    } else if (folder.starts_with("~")) {
        folder = Paths::resolve(folder);
    }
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
    const std::string path = folder + "/" + date + "-" + job->safeFileName() + ".pdf";
    if (!job->writeJobDataToFilename(path)) {
        return false;
    }
    applyFolderAttributes(folder, path);
    return true;
}

bool IppVirtualDestination::openJob(const std::shared_ptr<IppJob>& job) {
    job->setRemoteJobId(1);
    TLOG_INFO("Job submitted with name: {}", nameText(job->jobName()));
    if (const auto& range = job->pageRange()) {
        TLOG_INFO(
            "Opening job with page range as PDF, but lacking the ability to extract out the page range of "
            "({}, {})",
            range->attrLowerIntValue(), range->attrUpperIntValue());
    }
    const std::string path = Paths::resolve("/tmp") + "/" + job->safeFileName() + ".pdf";
    if (!job->writeJobDataToFilename(path)) {
        return false;
    }
    const std::string application = printerConfig() ? printerConfig()->app().value_or("") : "";
    const auto result = platform::Workspace::openFileWithApplication(path, application);
    if (result.fellBackToPdfViewer) {
        TLOG_INFO("No application named {} is installed; opening {} with the default application for PDF",
                  application, path);
    }
    if (!result.launched) {
        TLOG_INFO("Could not open {} with {}: {}", path, application, result.error);
        job->setFailure(IppJob::kStatusDeviceError, "The document could not be opened");
        return false;
    }
    return true;
}

}  // namespace tavrin
