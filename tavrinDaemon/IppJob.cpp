/*
 * Turns one received print document into a PDF file at a path its destination chooses, and records
 * why when it cannot. The format is told from the first bytes: URF is checked against the limits
 * from its headers, stored beside the target as "<path>-urf", converted there, and read back to
 * become the job's data; a PDF is parsed with a page cap and cut to the page range. Both may then
 * be rewritten through the gray filter. The bytes are held as a string_view whose storage
 * jobDataOwner_ keeps alive, so both are always replaced together through setJobData(). Every
 * failure goes through setFailure(), where the first one stays and sets the IPP status the client
 * receives.
 */
#include "tavrinDaemon/IppJob.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <system_error>

#include "common/Log.h"
#include "common/Paths.h"
#include "platform/bundle/Bundle.h"
#include "platform/files/JobWorkFolder.h"
#include "platform/files/OpenedFiles.h"
#include "platform/files/SafeFile.h"
#include "platform/pdf/PdfDocument.h"
#include "platform/pdf/PdfFilter.h"
#include "tavrinDaemon/DaemonLimits.h"
#include "tavrinDaemon/IppAttribute.h"
#include "urftopdf/UrfConverter.h"

namespace tavrin {

namespace {

constexpr char kUnirastMagic[] = "UNIRAST";
// The 7 letters without the array's terminating '\0'; dataFormat() compares exactly this many
// bytes.
constexpr size_t kUnirastMagicSize = 7;
// The only characters sanitizeFileNameString() keeps; every other byte, including UTF-8 sequences,
// is dropped.
constexpr const char* kSafeCharacters = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz1234567890 -_";

// Shared by every job in the process; the lock lets jobs on several threads look up resources
// while a test changes the folder.
std::mutex resourcesMutex;
std::optional<std::string> resourcesOverride;

std::string reasonOf(int error) {
    return std::generic_category().message(error);
}

// Nothing when the program runs outside a bundle, so pathForResource() then needs the override.
std::optional<std::string> bundleResourcesDirectory() {
    const auto bundle = platform::Bundle::mainBundle();
    return bundle ? std::optional(bundle->resourcesPath()) : std::nullopt;
}

}  // namespace

IppJob::IppJob(std::vector<std::uint8_t>&& jobData, std::string deviceURL,
               std::shared_ptr<IppAttribute> pageRange, bool grayscale)
    : deviceURL_(std::move(deviceURL)), pageRange_(std::move(pageRange)), grayscale_(grayscale) {
    // The vector's heap buffer stays where it is while the shared_ptr owns it, so the view taken
    // next remains valid for as long as jobDataOwner_ lives.
    auto owner = std::make_shared<const std::vector<std::uint8_t>>(std::move(jobData));
    const std::string_view bytes(reinterpret_cast<const char*>(owner->data()), owner->size());
    setJobData(std::move(owner), bytes);
    // Runs after setJobData(), because the sheet count is read from jobData_.
    sheets_ = parseSheetsFromURF();
}

// Copies the caller's bytes, so the job never depends on how long the caller's buffer lives.
IppJob::IppJob(std::span<const std::uint8_t> jobData, std::string deviceURL,
               std::shared_ptr<IppAttribute> pageRange, bool grayscale)
    : IppJob(std::vector<std::uint8_t>(jobData.begin(), jobData.end()), std::move(deviceURL),
             std::move(pageRange), grayscale) {}

std::shared_ptr<IppJob> IppJob::create(std::vector<std::uint8_t>&& jobData, std::string deviceURL,
                                       std::shared_ptr<IppAttribute> pageRange, bool grayscale) {
    return std::make_shared<IppJob>(std::move(jobData), std::move(deviceURL), std::move(pageRange),
                                    grayscale);
}

std::shared_ptr<IppJob> IppJob::create(std::span<const std::uint8_t> jobData, std::string deviceURL,
                                       std::shared_ptr<IppAttribute> pageRange, bool grayscale) {
    return std::make_shared<IppJob>(jobData, std::move(deviceURL), std::move(pageRange), grayscale);
}

const std::string& IppJob::deviceURL() const {
    // The source runs on the first read only and is then dropped, so a later call returns the
    // stored text; the members are mutable so that this const accessor can fill them.
    if (deviceURLSource_) {
        deviceURL_ = deviceURLSource_();
        deviceURLSource_ = nullptr;
    }
    return deviceURL_;
}

void IppJob::setDeviceURLSource(std::function<std::string()> source) {
    deviceURLSource_ = std::move(source);
}

// `bytes` must lie inside what `owner` keeps alive; the view is never copied.
void IppJob::setJobData(std::shared_ptr<const void> owner, std::string_view bytes) {
    jobDataOwner_ = std::move(owner);
    jobData_ = bytes;
}

std::string IppJob::dataFormat() const {
    // substr() on data shorter than 7 bytes returns a shorter view that cannot match, so short or
    // empty data counts as PDF.
    if (jobData_.substr(0, kUnirastMagicSize) == std::string_view(kUnirastMagic, kUnirastMagicSize)) {
        return kFormatUnirast;
    }
    return kFormatPdf;
}

std::optional<std::int64_t> IppJob::parseSheetsFromURF() const {
    const std::string_view data = jobData_;
    // The 12 bytes are the magic, its terminating byte and the 4-byte count.
    if (dataFormat() != kFormatUnirast || data.size() < 12) {
        return std::nullopt;
    }
    const auto byte = [&](size_t i) {
        // Going through unsigned char keeps a byte of 0x80 or more from being sign-extended before
        // the shift.
        return static_cast<std::uint32_t>(static_cast<unsigned char>(data[i]));
    };
    // Big-endian: bytes 00 00 01 02 at offsets 8 to 11 give 256 + 2 = 258 sheets.
    const std::uint32_t sheets = byte(8) << 24 | byte(9) << 16 | byte(10) << 8 | byte(11);
    TLOG_INFO("UNIRAST format detected:  sheet count={}", sheets);
    return sheets;
}

std::int64_t IppJob::nextJobId() {
    // Always from 1 to 10000: a rand() of 20000 gives 1 + 0 = 1, one of 9999 gives 10000.
    return 1 + std::rand() % 10000;
}

void IppJob::beginDelivery(std::optional<std::string> name) {
    jobName_ = std::move(name);
    remoteJobId_ = nextJobId();
}

void IppJob::setFailure(std::int16_t statusCode, std::string message) {
    // Later failures are ignored, so the client learns the earliest cause rather than a
    // consequence of it.
    if (statusCode_ == kStatusOk) {
        statusCode_ = statusCode;
        statusMessage_ = std::move(message);
    }
}

std::optional<std::string> IppJob::pathForResource(const std::string& name, const std::string& extension) {
    std::optional<std::string> directory;
    {
        // Only the copy is made under the lock; the bundle lookup runs outside it.
        std::lock_guard lock(resourcesMutex);
        directory = resourcesOverride;
    }
    if (!directory) {
        directory = bundleResourcesDirectory();
    }
    if (!directory) {
        return std::nullopt;
    }
    // For ("Gray Tone", "qfilter") and folder /r this is "/r/Gray Tone.qfilter".
    return *directory + "/" + name + "." + extension;
}

void IppJob::setResourcesDirectory(std::optional<std::string> directory) {
    std::lock_guard lock(resourcesMutex);
    resourcesOverride = std::move(directory);
}

std::shared_ptr<platform::PdfFilter> IppJob::buildWriteFilter() const {
    // nullptr here and on a missing filter mean the same to callers: the document is written
    // without filtering.
    if (!grayscale_) {
        TLOG_INFO("No GRAYSCALE set; leaving job as submitted");
        return nullptr;
    }
    TLOG_INFO("Formatting job for grayscale");
    const auto path = pathForResource("Gray Tone", "qfilter");
    auto filter = path ? platform::PdfFilter::filterWithFile(*path) : nullptr;
    if (!filter) {
        // A bundle without the filter (or with an unusable one) still prints: the document keeps its
        // colours.
        TLOG_INFO("No Gray Tone filter at {}", path.value_or("(null)"));
    } else {
        // Bounds the rendering; setWriteFailure() reports its expiry as a size error rather than a
        // device error.
        filter->setTimeLimit(DaemonLimits::grayFilterTime());
    }
    return filter;
}

void IppJob::setWriteFailure(const platform::PdfFilter* filter, const std::string& path,
                             const std::string& otherwise) {
    const int error = errno;  // why the write failed, before anything else can change it
    // Only a timed-out filter turns the failure into request-entity-too-large, naming the seconds
    // and the variable that sets them; every other write failure becomes a device error with
    // `otherwise` as message.
    if (filter != nullptr && filter->timedOut()) {
        const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(*filter->timeLimit()).count();
        TLOG_INFO("The gray filter ran longer than {} s and was stopped", seconds);
        setFailure(kStatusRequestEntityTooLarge,
                   fmt::format("The gray rendering took longer than {} s ({})", seconds,
                               DaemonLimits::kGrayFilterSecondsVariable));
        return;
    }
    TLOG_INFO("{} at {}: {}", otherwise, path, reasonOf(error));
    setFailure(kStatusDeviceError, otherwise);
}

bool IppJob::writeJobDataToFilename(const std::string& path) {
    TLOG_INFO("Entering writeJobDataToFilename");
    // Both branches write the file at `path`; the page count that the PDF branch returns is not
    // passed on.
    if (dataFormat() == kFormatUnirast) {
        return writeUnirastAsPDFToFilename(path);
    }
    return writePdfToFilename(path).has_value();
}

std::string IppJob::temporaryFolder() {
    // /tmp may be memory (a tmpfs); /var/tmp is on disk wherever it exists.
    const std::string onDisk = Paths::resolve("/var/tmp");
    struct stat st {};
    // Falls back to /tmp when /var/tmp cannot be examined or is not a folder.
    return ::stat(onDisk.c_str(), &st) == 0 && S_ISDIR(st.st_mode) ? onDisk : Paths::resolve("/tmp");
}

std::uint64_t IppJob::scratchBytes() const {
    // A URF job holds its copy, the converted PDF and the converter's page spool at once; a gray
    // rendering adds its own copy of the document.
    // The slack covers the file system's blocks and the job's folders.
    constexpr std::uint64_t kSlack = 64 * 1024;
    // A 1 MiB URF job in gray gives 3 × 2 = 6 copies: 6 × 1,048,576 + 65,536 = 6,356,992 bytes; a
    // 1 MiB colour PDF needs only 1,114,112.
    const std::uint64_t copies = (dataFormat() == kFormatUnirast ? 3 : 1) * (grayscale_ ? 2 : 1);
    return copies * jobData_.size() + kSlack;
}

std::unique_ptr<platform::JobWorkFolder> IppJob::createPrivateWorkFolder() {
    const std::string temporary = temporaryFolder();
    const auto folder = platform::JobWorkFolder::privateFolder(temporary);
    // Room is made only once the private folder's path is known; the new work folder then goes
    // into that same folder.
    if (folder) {
        // Files left for applications give way to a new job rather than keep it from being stored.
        if (const int removed = platform::OpenedFiles::makeRoom(*folder, scratchBytes()); removed > 0) {
            TLOG_INFO("Removed the {} oldest opened files from {} to make room for this job", removed,
                      *folder);
        }
    }
    auto work = folder ? platform::JobWorkFolder::create(*folder) : nullptr;
    // Either the folder path or the work folder failed; errno is read right after the failing
    // call, and the failure is recorded as a device error, not the document's.
    if (!work) {
        TLOG_INFO("Cannot write into {}: {}", folder.value_or(temporary), reasonOf(errno));
        setFailure(kStatusDeviceError, "The job could not be stored");
    }
    return work;
}

bool IppJob::writeUnirastAsPDFToFilename(const std::string& path) {
    // The whole document is checked from its headers first: a job beyond the limits is refused at
    // once, not after its earlier pages were encoded.
    const UrfConverter converter(DaemonLimits::urfLimits());
    // Stays -1 unless checkLimits() reports a count; only a reported 0 stops the job here.
    std::int64_t pages = -1;
    const auto* bytes = reinterpret_cast<const unsigned char*>(jobData_.data());
    const UrfConversionResult checked = converter.checkLimits(bytes, jobData_.size(), &pages);
    if (checked.status == UrfStatus::kDocumentTooLarge) {
        TLOG_INFO("The URF document is too large: {}; nothing written to {}", checked.message, path);
        setFailure(kStatusRequestEntityTooLarge, "The URF document is too large: " + checked.message);
        return false;
    }
    if (pages == 0) {
        TLOG_INFO("The URF document has no pages; nothing written to {}", path);
        setFailure(kStatusDocumentFormatError, "The URF document has no pages");
        return false;
    }
    // The URF copy sits next to the target and is removed after the conversion whatever its
    // outcome.
    const std::string urfPath = path + "-urf";
    TLOG_INFO("Storing URF in {}", urfPath);
    if (!platform::SafeFile::writeContents(urfPath, jobData_)) {
        TLOG_INFO("Could not store URF in {}: {}", urfPath, reasonOf(errno));
        ::unlink(urfPath.c_str());
        setFailure(kStatusDeviceError, "The job could not be stored");
        return false;
    }
    TLOG_INFO("Converting UNIRAST in {} to PDF in {}", urfPath, path);
    // The converter replaces the file at the path; make it a plain file of ours first, so that nothing
    // another user put there (a link, a pipe) is followed.
    const int placeholder = platform::SafeFile::openForWriting(path);
    if (placeholder >= 0) {
        ::close(placeholder);
    } else {
        TLOG_INFO("Cannot write {}: {}", path, reasonOf(errno));
    }
    const UrfConversionResult converted = placeholder >= 0
                                              ? converter.convert(urfPath, path)
                                              : UrfConversionResult{UrfStatus::kBadDocument, "", ""};
    if (converted.converted()) {
        TLOG_INFO("Completed creation of PDF at {}", path);
    } else if (converted.status == UrfStatus::kOutputFailed) {
        TLOG_INFO("Conversion of UNIRAST in {} failed: {}: {}", urfPath, converted.message, converted.reason);
    } else {
        TLOG_INFO("Conversion of UNIRAST in {} failed", urfPath);
    }
    if (::unlink(urfPath.c_str()) != 0) {
        TLOG_INFO("Error in removing temp file: {}", std::generic_category().message(errno));
    }
    if (!converted.converted()) {
        // Only the file this call created is removed; a path that could not be opened is left
        // alone.
        if (placeholder >= 0) {
            ::unlink(path.c_str());  // the empty file made above: no document stands at the path
        }
        if (converted.status == UrfStatus::kDocumentTooLarge) {
            setFailure(kStatusRequestEntityTooLarge, "The URF document is too large: " + converted.message);
        } else if (converted.status == UrfStatus::kOutputFailed) {
            setFailure(kStatusDeviceError, "The converted document could not be stored");
        } else {
            setFailure(
                placeholder >= 0 ? kStatusDocumentFormatError : kStatusDeviceError,
                placeholder >= 0 ? "The URF document could not be read" : "The job could not be stored");
        }
        return false;
    }
    auto pdf = platform::SafeFile::readContents(path);
    if (!pdf) {
        TLOG_INFO("Cannot read {}: {}", path, reasonOf(errno));
        setFailure(kStatusDeviceError, "The converted document could not be read");
        return false;
    }
    // The converted PDF replaces the URF bytes as the job's data; the old owner is released by
    // setJobData().
    auto pdfBytes = std::make_shared<const std::string>(std::move(*pdf));
    setJobData(pdfBytes, *pdfBytes);
    // The document shares jobDataOwner_, so the bytes outlive the parse however long the document
    // is kept.
    auto document = platform::PdfDocument::initWithBytes(jobData_, jobDataOwner_);
    if (document && document->pageCount() == 0) {
        // Its pages held no lines (each 0 rows high): as empty as a document of 0 pages.
        TLOG_INFO("The URF document has no pages; nothing written to {}", path);
        ::unlink(path.c_str());
        setFailure(kStatusDocumentFormatError, "The URF document has no pages");
        return false;
    }
    const auto filter = buildWriteFilter();
    // Without a filter and with the parse unchanged, rewriting would reproduce the file, so it is
    // kept as it is.
    if (document && !filter && document->isWrittenAsReceived()) {
        return true;  // the file already holds exactly what writing the document would write
    }
    if (!document) {
        setFailure(kStatusDeviceError, "The converted document could not be written");
        return false;
    }
    if (!document->writeToFile(path, filter.get())) {
        setWriteFailure(filter.get(), path, "The converted document could not be written");
        return false;
    }
    return true;
}

std::optional<std::int64_t> IppJob::writePdfToFilename(const std::string& path) {
    const std::int64_t maxPages = DaemonLimits::maxPdfPages();
    bool tooManyPages = false;
    // A parse that stops at the cap sets tooManyPages, which is checked before whether the
    // document could be read.
    auto source = platform::PdfDocument::initWithBytes(jobData_, jobDataOwner_, maxPages, &tooManyPages);
    if (tooManyPages) {
        TLOG_INFO("The document has more than {} pages; nothing written to {}", maxPages, path);
        setFailure(kStatusRequestEntityTooLarge, fmt::format("The document has more than {} pages ({})",
                                                             maxPages, DaemonLimits::kMaxPdfPagesVariable));
        return std::nullopt;
    }
    // Built once here and used by both writing branches below, and later to decide how the page
    // count is found.
    const auto filter = buildWriteFilter();
    if (!source) {
        TLOG_INFO("The document is no PDF that can be read; nothing written to {}", path);
        setFailure(kStatusDocumentFormatError, "The document is no readable PDF");
        return std::nullopt;
    }
    bool written = false;
    std::shared_ptr<platform::PdfDocument> document = source;
    const std::int64_t count = source->pageCount();
    if (pageRange_) {
        TLOG_INFO("Page range detected for PDF creation. Applying range.");
        // Only pages the source has: a range from 0, past the end or reversed visits nothing else.
        const std::int64_t first = std::max<std::int64_t>(pageRange_->attrLowerIntValue(), 1);
        const std::int64_t last = std::min<std::int64_t>(pageRange_->attrUpperIntValue(), count);
        if (last < first) {
            // Saving or printing an empty document would tell the user all went well.
            TLOG_INFO("The page range selects no page of the {} pages; nothing written to {}", count, path);
            setFailure(kStatusAttributesNotSupported,
                       fmt::format("The page range {}-{} selects no page of the {}-page document",
                                   pageRange_->attrLowerIntValue(), pageRange_->attrUpperIntValue(), count));
            return std::nullopt;
        }
        auto pages = platform::PdfDocument::empty();
        for (std::int64_t page = first; page <= last; ++page) {
            // Page numbers from IPP count from 1; appendPage() takes a 0-based index.
            pages->appendPage(source, page - 1);
        }
        written = pages->writeToFile(path, filter.get());
        // The page count below is taken from the cut document, not the source.
        document = pages;
    } else if (count == 0) {
        TLOG_INFO("The document has no pages; nothing written to {}", path);
        setFailure(kStatusDocumentFormatError, "The document has no pages");
        return std::nullopt;
    } else {
        TCONSOLE("Creating PDFDocument from job data");
        written = source->writeToFile(path, filter.get());
        // The line as it has always read, spelling included.
        TCONSOLE("wrote PDFDOcument to file \"{}\" with result: {}", path, written ? "YES" : "NO");
    }
    if (!written) {
        setWriteFailure(filter.get(), path, "The document could not be written");
        return std::nullopt;
    }
    // Without a filter the file holds the document just written: its page count needs no second reading.
    std::int64_t pages = 0;
    // With a filter the written file may differ, so it is parsed again; if that parse fails, 0 is
    // logged and returned.
    if (!filter) {
        pages = document->pageCount();
    } else if (auto output = platform::PdfDocument::initWithFile(path)) {
        pages = output->pageCount();
    }
    TLOG_INFO("pages in output PDF: {}", pages);
    return pages;
}

std::optional<std::string> IppJob::sanitizeFileNameString(const std::optional<std::string>& text) {
    if (!text) {
        return std::nullopt;
    }
    std::string safe;
    for (char c : *text) {
        // strchr() finds the set's own terminator when given '\0', so NUL is excluded explicitly;
        // "Q3 report/v2.pdf" becomes "Q3 reportv2pdf".
        if (std::strchr(kSafeCharacters, c) != nullptr && c != '\0') {
            safe += c;
        }
    }
    return safe;
}

std::string IppJob::safeFileName() const {
    // Only a missing name gives "untitled"; a name made only of removed characters, such as "///",
    // gives an empty string.
    return sanitizeFileNameString(jobName_).value_or("untitled");
}

}  // namespace tavrin
