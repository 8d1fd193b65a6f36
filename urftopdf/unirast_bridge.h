#pragma once

#include <string>

#include "urftopdf/UrfLimits.h"

namespace tavrin {

// Converts the URF raster document at urfPath into a PDF written at pdfPath, in-process and
// synchronously on the caller's thread. Both are NUL-terminated UTF-8 paths.
//
// Answers 0 when the whole PDF has been written to pdfPath.
// Answers 1 when the conversion failed (unreadable or malformed URF, PDF that cannot be written...).
// Answers 2 (kDocumentTooLarge) when the document asks for more than `limits` allow: more pages, or
// a page or all pages together of more pixels. It is refused as soon as its file header or the
// header of the first page beyond a limit is read, before that page is decoded.
// After a failure, one line "CRIT: (urftopdf) die(<message>) [<errno text>]" has gone to standard
// error, nothing has been created at pdfPath (a file that was there before is left untouched, never
// half-written), and the calling process goes on: a failed conversion never ends it.
//
// Pages are compressed on the process's shared thread pool (ThreadPool::shared()), which conversions
// running at once share; nothing of a conversion runs on it after the call returns.
//
// Progress lines ("INFO: (urftopdf) ...") go to standard error. Keeps no state between calls.
// `failure`, when given, receives that message.
int unirast_bridge(const char* urfPath, const char* pdfPath, const UrfLimits& limits = UrfLimits(),
                   std::string* failure = nullptr);

}  // namespace tavrin
