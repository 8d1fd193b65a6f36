#pragma once

// The URF raster to PDF converter: reads a URF document ("UNIRAST" file header, then per page a
// 32-byte header and run-length coded lines) and writes a PDF with one full-page image per page.
// Progress lines and fatal messages go to standard error.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "urftopdf/UrfLimits.h"

namespace tavrin {

class ThreadPool;
class UrfReader;
struct pdf_info;

// The filter's entry, with the argument convention of a print filter: argv[5] is the PDF to write;
// with exactly 7 entries argv[6] is the URF file, with more the URF data comes from standard input.
// Answers 0 when the PDF has been written, and 1 after the usage line when there are fewer than 7
// entries. Every other failure is fatal (die), writing the PDF included ("Unable to write PDF file").
// A document beyond `limits` is refused (refuse()): a page count above the limit right after the file
// header, a page beyond the page or job limit after its header, before any of its raster is decoded.
// Pages are compressed on `pool`, or on the process's shared pool (ThreadPool::shared()) when null.
int urftopdf_main(int argc, const char* const argv[], const UrfLimits& limits = UrfLimits(),
                  ThreadPool* pool = nullptr);

// Decodes one page's raster data from fd into the page that add_pdf_page has just started. Answers 0
// when the page is complete, 1 when the data ends early or a read fails. When fd is seekable it is
// left just after the last byte the page used.
int decode_raster(int fd, uint32_t width, uint32_t height, int bpp, pdf_info* info);
// Same, reading through the conversion's buffered reader.
int decode_raster(UrfReader& in, uint32_t width, uint32_t height, int bpp, pdf_info* info);

// Writes "CRIT: (urftopdf) die(<message>) [<strerror(errno)>]" to standard error and ends the
// conversion: inside run_guarded() by unwinding back to it, elsewhere by ending the process with
// exit status 1.
[[noreturn]] void die(const char* message);

// Same as die(), with errno set to EFBIG, for a document beyond the converter's limits; inside
// run_guarded() that answers kDocumentTooLarge.
[[noreturn]] void refuse(const char* message);

// Same as die(), for a failure of the conversion's files rather than of the document; inside
// run_guarded() that answers kOutputFailed.
[[noreturn]] void fail_output(const char* message);

// Checks a whole URF document held in memory against `limits` before anything of it is decoded: walks
// the file header and every page header, skipping each page's run-length coded lines without
// producing pixels (the cost is linear in the document's bytes, not in its pixels). Answers 0 when
// the document is within the limits as far as its headers can be read (a malformed document is left
// to the conversion), or kDocumentTooLarge with the reason in `failure` (and the same standard-error
// line as the conversion's refusal). `pages`, when given, receives the file header's page count
// (nothing for a document shorter than the file header).
int scan_urf_limits(const unsigned char* data, size_t size, const UrfLimits& limits, std::string* failure,
                    int64_t* pages = nullptr);

// Runs a conversion so that a fatal error in it answers 1 (kDocumentTooLarge after refuse()) instead
// of ending the process. Everything
// the conversion held is released on the way out, and it has written no output file.
// `failure`, when given, receives the message of a failed conversion.
int run_guarded(const std::function<int()>& conversion, std::string* failure = nullptr);

}  // namespace tavrin
