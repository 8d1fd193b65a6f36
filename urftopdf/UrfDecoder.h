#pragma once

#include <cstdint>

namespace tavrin {

class UrfReader;
struct pdf_info;

/// Inside the converter only: decodes one page's run-length coded lines from `in` into the page that
/// add_pdf_page has just started, line by line (pdf_set_line_filled). Answers 0 when the page is
/// complete, 1 when the data ends early or a read fails, and 1 for fewer than 8 bits per pixel. Ends
/// the conversion (ConversionAborted) with "Line too big" for a line beyond 4,294,967,295 bytes and
/// with "Unable to allocate temporary storage" when memory runs out.
int decode_raster(UrfReader& in, uint32_t width, uint32_t height, int bpp, pdf_info* info);

}  // namespace tavrin
