#pragma once

#include <map>
#include <string>

namespace tavrin::platform {

/// What a print job takes from the daemon's print settings: the four margins in points and a map of
/// further settings, of which "sides", "media" and "orientation-requested" reach CUPS.
struct PrintSettings {
    double topMargin = 0;
    double bottomMargin = 0;
    double leftMargin = 0;
    double rightMargin = 0;
    std::map<std::string, std::string> settings;
};

/// Printing a PDF file on a CUPS queue, synchronously and without any dialog.
class PrintOperation {
public:
    /// Sends the PDF file at `path` to the queue `queueName` with the margins ("page-top",
    /// "page-bottom", "page-left", "page-right", in whole points) and the settings "sides", "media" and
    /// "orientation-requested" when present, without scaling ("print-scaling" none) and without
    /// rotation ("pdfAutoRotate" false). Returns once CUPS has answered, or at the latest after
    /// CupsConnection::timeout() (nothing accepted: lastCallTimedOut()); true when CUPS accepted the
    /// job (it has a job id). `title` names the job.
    static bool printPdfFile(const std::string& path, const std::string& queueName,
                             const PrintSettings& settings, const std::string& title);

    /// Whether the last printPdfFile() of this thread failed because CUPS did not answer in time.
    static bool lastCallTimedOut();

    /// The last error CUPS reported on this thread, for the log.
    static std::string lastErrorString();
};

}  // namespace tavrin::platform
