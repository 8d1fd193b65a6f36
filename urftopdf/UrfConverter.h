#pragma once

/// The URF raster to PDF converter: reads a URF document ("UNIRAST" file header, then per page a
/// 32-byte header and run-length coded lines) and writes a PDF with one full-page image per page (a
/// page 0 rows high, which has nothing to show, gives none: a document of such pages alone gives a PDF
/// without pages, as a document of 0 pages does). The daemon converts its jobs with it in-process;
/// the `urftopdf` filter (main.cpp) is a command-line face over it.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "urftopdf/UrfConversionResult.h"
#include "urftopdf/UrfLimits.h"

namespace tavrin {

/// Converts URF documents within the limits it is given. Keeps no state between calls but the line
/// writer (setLineWriter()); calls may run at once on several threads.
///
/// Every call runs synchronously on the caller's thread and never ends the process. Progress lines
/// ("INFO: (urftopdf) ...") go to the line writer, standard error by default, and after a failure one
/// line "CRIT: (urftopdf) die(<message>) [<errno text>]", the message being the result's. A failed conversion
/// has created nothing at the PDF path (a file that was there is left untouched, never half-written), and
/// holds nothing after it returns.
class UrfConverter {
public:
    /// Pages are compressed on `threads` threads of a pool of the conversion's own, or, with 0, on the
    /// process's shared pool (platform::ThreadPool::shared()), which conversions running at once
    /// share. Either way, nothing of a conversion runs after it returns, and the PDF's bytes do not
    /// depend on it.
    explicit UrfConverter(const UrfLimits& limits = UrfLimits(), unsigned threads = 0)
        : limits_(limits), threads_(threads) {}

    /// Converts the URF file at urfPath into a PDF written at pdfPath: the result is converted when
    /// the whole PDF has been written there. It fails with kOutputFailed when the URF file cannot be
    /// opened ("Unable to open unirast file") or the PDF not created or written ("Unable to create
    /// PDF file", "Unable to write PDF file"), with kDocumentTooLarge for a document beyond the limits
    /// (a page count above the limit right after the file header, a page beyond the page or job limit
    /// after its header, before any of its raster is decoded), and with kBadDocument for any other
    /// fault of the document ("Bad File Header", "Failed to decode Page"...).
    UrfConversionResult convert(const std::string& urfPath, const std::string& pdfPath) const;
    /// Same, reading the URF document from the open descriptor urfFd (left open), such as standard
    /// input.
    UrfConversionResult convert(int urfFd, const std::string& pdfPath) const;

    /// Checks a whole URF document held in memory against the limits before anything of it is
    /// decoded: walks the file header and every page header, skipping each page's run-length coded
    /// lines without producing pixels (the cost is linear in the document's bytes, not in its pixels).
    /// Converted when the document is within the limits as far as its headers can be read (a
    /// malformed document is left to the conversion), else kDocumentTooLarge with the conversion's
    /// message and standard-error line. `pages`, when given, receives the file header's page count, 0
    /// for a negative one, -1 for a document shorter than the file header or without the "UNIRAST"
    /// magic.
    UrfConversionResult checkLimits(const unsigned char* data, size_t size,
                                    std::int64_t* pages = nullptr) const;

    /// Writes one line of the converter's output (its text ends with a newline).
    using LineWriter = void (*)(std::string_view line);
    /// Where the progress and failure lines go from now on; nullptr: standard error, as stdio writes
    /// it. A program whose standard error may not be read (the daemon's) passes a writer that never
    /// waits long for it. Any thread.
    static void setLineWriter(LineWriter writer);

private:
    UrfLimits limits_;
    unsigned threads_;
};

}  // namespace tavrin
