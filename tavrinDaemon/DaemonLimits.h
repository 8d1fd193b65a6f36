#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

#include "platform/files/OpenedFiles.h"
#include "platform/http/HttpServer.h"
#include "urftopdf/UrfLimits.h"

namespace tavrin {

/// The bounds on the work one client can cause, each read from the daemon's environment (a decimal
/// number; a variable that is missing, empty or not a number keeps the default). The defaults never
/// refuse a job a phone or tablet genuinely sends. Read at each use, so a value holds for the whole
/// process as the service manager set it.
class DaemonLimits {
public:
    /// Pages of a PDF document, checked before its pages are read.
    static constexpr const char* kMaxPdfPagesVariable = "TAVRIN_MAX_PDF_PAGES";
    static constexpr std::int64_t kDefaultMaxPdfPages = 5000;
    /// Seconds the gray filter may take for one job before it is killed and the job fails.
    static constexpr const char* kGrayFilterSecondsVariable = "TAVRIN_GRAY_FILTER_SECONDS";
    static constexpr std::int64_t kDefaultGrayFilterSeconds = 120;

    /// Print jobs converted and delivered at once, across all clients (one per client address; the
    /// shares of one host and of CUPS queues: IppJobRunner).
    static constexpr const char* kMaxJobsVariable = "TAVRIN_MAX_JOBS";
    static constexpr std::int64_t kDefaultMaxJobs = 4;
    /// Applications an open-with-application printer launches within a minute.
    static constexpr const char* kAppLaunchesPerMinuteVariable = "TAVRIN_APP_LAUNCHES_PER_MINUTE";
    static constexpr std::int64_t kDefaultAppLaunchesPerMinute = 10;
    /// Files handed to applications that stay in the private folder for job files, and their bytes
    /// together (platform::OpenedFiles): the oldest go first.
    static constexpr const char* kOpenedFilesVariable = "TAVRIN_OPENED_FILES";
    static constexpr std::int64_t kDefaultOpenedFiles = 64;
    static constexpr const char* kOpenedFilesBytesVariable = "TAVRIN_OPENED_FILES_BYTES";
    static constexpr std::int64_t kDefaultOpenedFilesBytes = std::int64_t{1} << 30;

    /// The HTTP server's connection limits (platform::HttpServer::ConnectionLimits).
    static constexpr const char* kMaxConnectionsVariable = "TAVRIN_HTTP_MAX_CONNECTIONS";
    static constexpr const char* kMaxConnectionsPerPeerVariable = "TAVRIN_HTTP_MAX_CONNECTIONS_PER_PEER";
    static constexpr const char* kMaxBufferedBytesVariable = "TAVRIN_HTTP_MAX_BUFFERED_BYTES";
    static constexpr const char* kHeadSecondsVariable = "TAVRIN_HTTP_HEAD_SECONDS";
    static constexpr const char* kBodyIdleSecondsVariable = "TAVRIN_HTTP_BODY_IDLE_SECONDS";
    static constexpr const char* kMinBodyBytesPerSecondVariable = "TAVRIN_HTTP_MIN_BODY_BYTES_PER_SECOND";
    /// Bytes of an HTTP request body; nothing: the server's default (platform::HttpServer).
    static constexpr const char* kMaxBodyBytesVariable = "TAVRIN_HTTP_MAX_BODY_BYTES";

    static std::int64_t maxPdfPages();
    static platform::HttpServer::ConnectionLimits connectionLimits();
    static std::optional<std::uint64_t> maxBodyBytes() { return fromEnvironment(kMaxBodyBytesVariable); }
    static std::chrono::seconds grayFilterTime();
    static std::size_t maxJobs();
    static std::size_t appLaunchesPerMinute();
    static platform::OpenedFiles::Bounds openedFiles();
    /// The URF converter's limits: TAVRIN_URF_MAX_PAGE_PIXELS, TAVRIN_URF_MAX_PAGES and
    /// TAVRIN_URF_MAX_JOB_PIXELS (UrfLimits), read as the `urftopdf` filter reads them.
    static UrfLimits urfLimits() { return UrfLimits::fromEnvironment(); }

    /// The value of the environment variable `name` as a decimal number, or nothing.
    static std::optional<std::uint64_t> fromEnvironment(const char* name);
};

}  // namespace tavrin
