#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tavrinDaemon/IppStatus.h"

namespace tavrin {

class IppAttribute;

namespace platform {
class JobWorkFolder;
class PdfFilter;
}  // namespace platform

/// One document received with an IPP Print-Job request, from its creation by the IPP operations
/// until its destination has delivered it (IppDestination::deliverJob()). It recognises the document's
/// format from its first bytes, draws the job id the client is told, and writes itself as a PDF
/// file wherever the destination asks: URF is converted to PDF, a PDF is cut to the requested page
/// range, and either is rendered in gray when the client asked for monochrome output.
///
/// A job is made by the handling of its request and then converted and delivered on a job thread of
/// the IPP server (IppJobRunner); it is used by one thread at a time.
///
/// Outcome: a job that could not be written or delivered records why (`statusCode()`), and the
/// Print-Job operation answers with that IPP error status instead of successful-ok. The job knows
/// nothing of IPP messages or of destinations.
class IppJob {
public:
    static constexpr const char* kFormatUnirast = "unirast";
    static constexpr const char* kFormatPdf = "pdf";

    /// IPP status codes a job ends with (IppStatus).
    static constexpr std::int16_t kStatusOk = IppStatus::kOk;
    static constexpr std::int16_t kStatusRequestEntityTooLarge = IppStatus::kRequestEntityTooLarge;
    static constexpr std::int16_t kStatusAttributesNotSupported = IppStatus::kAttributesNotSupported;
    static constexpr std::int16_t kStatusDocumentFormatError = IppStatus::kDocumentFormatError;
    static constexpr std::int16_t kStatusDeviceError = IppStatus::kDeviceError;
    static constexpr std::int16_t kStatusServerBusy = IppStatus::kBusy;

    /// Stores the document, the destination's device URL, the "page-ranges" attribute (or nullptr)
    /// and the grayscale flag; counts the sheets of a URF document. The first form takes the bytes
    /// over without copying them.
    IppJob(std::vector<std::uint8_t>&& jobData, std::string deviceURL,
           std::shared_ptr<IppAttribute> pageRange, bool grayscale);
    IppJob(std::span<const std::uint8_t> jobData, std::string deviceURL,
           std::shared_ptr<IppAttribute> pageRange, bool grayscale);

    static std::shared_ptr<IppJob> create(std::vector<std::uint8_t>&& jobData, std::string deviceURL,
                                          std::shared_ptr<IppAttribute> pageRange, bool grayscale);
    static std::shared_ptr<IppJob> create(std::span<const std::uint8_t> jobData, std::string deviceURL,
                                          std::shared_ptr<IppAttribute> pageRange, bool grayscale);

    /// The document as received; after a URF conversion, the converted PDF.
    std::string_view jobData() const { return jobData_; }
    /// The device URL; taken from the source set with setDeviceURLSource() when first read.
    const std::string& deviceURL() const;
    /// Makes the device URL come from `source` when it is first read: nothing in a delivery reads it,
    /// and asking for the host name costs a round trip to the Avahi daemon.
    void setDeviceURLSource(std::function<std::string()> source);

    /// The id the client is told: 0 until submitted, then 1 to 10000.
    std::int64_t remoteJobId() const { return remoteJobId_; }
    void setRemoteJobId(std::int64_t id) { remoteJobId_ = id; }

    const std::optional<std::string>& jobName() const { return jobName_; }
    void setJobName(std::optional<std::string> name) { jobName_ = std::move(name); }

    const std::optional<std::string>& jobSides() const { return jobSides_; }
    void setJobSides(std::optional<std::string> sides) { jobSides_ = std::move(sides); }

    const std::shared_ptr<IppAttribute>& pageRange() const { return pageRange_; }
    bool grayscale() const { return grayscale_; }
    /// The page count of a URF document's file header; nothing for other documents.
    const std::optional<std::int64_t>& sheets() const { return sheets_; }

    /// "unirast" when the document begins with the 7 bytes "UNIRAST", otherwise "pdf".
    std::string dataFormat() const;

    /// The URF page count (big-endian 32-bit number at byte 8), or nothing when the document is no
    /// URF or shorter than 12 bytes.
    std::optional<std::int64_t> parseSheetsFromURF() const;

    /// Names the job and draws its id, as its delivery begins.
    void beginDelivery(std::optional<std::string> name);

    /// Writes the job as a PDF file at `path`, converting URF first. Answers false (and records the
    /// failure) when no complete PDF could be written there. A job that yields no page (a URF
    /// document of 0 pages, a PDF without pages, a page range that selects none) writes nothing and
    /// fails with a client error naming why; so does a URF document beyond the limits, checked from
    /// all its headers before any page is decoded. Its files failing it (a folder removed meanwhile)
    /// is a server error, not the document's.
    bool writeJobDataToFilename(const std::string& path);
    /// A new work folder, for this job alone, in this user's private folder for job files
    /// (platform::JobWorkFolder::privateFolder()); the job is then written at its documentPath(). Files
    /// left there for applications give way, oldest first, when the disk lacks the room the job may
    /// take (scratchBytes()). Nothing (the failure recorded) when it cannot be made. The folder and
    /// what is left in it go with the object.
    std::unique_ptr<platform::JobWorkFolder> createPrivateWorkFolder();
    /// The bytes of disk the job may take while it is written: its document, and for URF the
    /// converted PDF and the converter's page spool, doubled by a gray rendering.
    std::uint64_t scratchBytes() const;
    /// Where job files go when the private folder cannot be in the user's cache folder: "/var/tmp"
    /// (on disk, where /tmp may be memory), or "/tmp" where there is no such folder, as resolved.
    static std::string temporaryFolder();
    bool writeUnirastAsPDFToFilename(const std::string& path);
    /// Answers the page count of the file written, or nothing when writing failed.
    std::optional<std::int64_t> writePdfToFilename(const std::string& path);

    /// The job name with every character removed that is not an ASCII letter or digit, a blank, a
    /// hyphen-minus or an underscore; nothing for nothing.
    static std::optional<std::string> sanitizeFileNameString(const std::optional<std::string>& text);

    /// The safe name for file names: the sanitised job name, or "untitled" for a job without one.
    std::string safeFileName() const;

    /// 1 plus the next value of the C library's rand() modulo 10000. rand() is never seeded, so every
    /// run of the daemon draws the same sequence.
    static std::int64_t nextJobId();

    /// The outcome: kStatusOk until a step fails, then the IPP status for the client, with a message.
    std::int16_t statusCode() const { return statusCode_; }
    const std::string& statusMessage() const { return statusMessage_; }
    bool succeeded() const { return statusCode_ == kStatusOk; }
    /// Records a failure; the first one recorded stays.
    void setFailure(std::int16_t statusCode, std::string message);

    /// The daemon's resources: "<name>.<extension>" in the resources folder of the running program's
    /// bundle (Bundle::mainBundle), or in the folder set with setResourcesDirectory(). Nothing when the
    /// program runs outside a bundle and no folder is set.
    static std::optional<std::string> pathForResource(const std::string& name, const std::string& extension);
    /// Overrides the resource folder (tests); nothing restores the bundle lookup.
    static void setResourcesDirectory(std::optional<std::string> directory);

private:
    /// The gray filter for a monochrome job; nullptr when the job keeps its colours or no usable
    /// filter is found.
    std::shared_ptr<platform::PdfFilter> buildWriteFilter() const;
    // Records why writing `path` through `filter` failed: its time limit, or `otherwise`, logged with
    // the system's reason (errno).
    void setWriteFailure(const platform::PdfFilter* filter, const std::string& path,
                         const std::string& otherwise);

    void setJobData(std::shared_ptr<const void> owner, std::string_view bytes);

    std::shared_ptr<const void> jobDataOwner_;  // keeps the bytes of jobData_ alive
    std::string_view jobData_;
    mutable std::string deviceURL_;
    mutable std::function<std::string()> deviceURLSource_;
    std::int64_t remoteJobId_ = 0;
    std::optional<std::string> jobName_;
    std::optional<std::string> jobSides_;
    std::shared_ptr<IppAttribute> pageRange_;
    bool grayscale_ = false;
    std::optional<std::int64_t> sheets_;
    std::int16_t statusCode_ = kStatusOk;
    std::string statusMessage_;
};

}  // namespace tavrin
