#pragma once

/// Builds the converter's output PDF on QPDF: one page per raster page, each drawing one
/// Flate-compressed image XObject over the whole page, and writes it to a file at the end. The pages'
/// objects stay in memory; their image data goes to a temporary file as each page is finished.
/// Inside the converter only (UrfConverter drives it).

#include <cstddef>
#include <cstdint>
#include <memory>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <string>

namespace tavrin {

namespace platform {
class ThreadPool;
}

class ImageSpool;
class PageRaster;

/// The state of one conversion.
struct pdf_info {
    pdf_info();
    ~pdf_info();
    pdf_info(const pdf_info&) = delete;
    pdf_info& operator=(const pdf_info&) = delete;

    QPDF pdf;
    QPDFObjectHandle page;    // current page dictionary; uninitialised before the first page
    uint32_t width = 0;       // pixels per line of the current page
    uint32_t height = 0;      // lines of the current page
    int pixel_bytes = 0;      // bpp / 8
    uint32_t line_bytes = 0;  // width * pixel_bytes
    int bpp = 0;              // 8 (gray) or 24 (RGB)
    /// The open page's raster on its way into Flate compression: lines are compressed as they are
    /// stored, in blocks on the thread pool, so the page is never held whole. Set exactly while a page
    /// is open.
    std::unique_ptr<PageRaster> page_data;
    double page_width = 0;   // points
    double page_height = 0;  // points

    /// Compresses the pages beside the decoding; null: the process's shared pool.
    platform::ThreadPool* pool = nullptr;
    /// Where the document will be written; its folder also holds the spool (empty: the spool goes to
    /// $TMPDIR or /tmp).
    std::string output_path;
    /// The finished pages' image data, on disk until the document is written; made with the first page.
    std::shared_ptr<ImageSpool> spool;
};

/// Makes `pdf` an empty document (a catalog and an empty page tree). 0, or 1 after an exception.
int create_pdf_file(pdf_info* info);

/// Finishes the previous page and starts a new one of width x height pixels at `resolution` dots per
/// inch. 0 on success; 1 after an exception (or for a width or resolution of 0, which has no page
/// size). Ends the conversion (ConversionAborted::die) with "Page too big" when the raster would exceed
/// 4,294,967,295 bytes and with "Unable to allocate page data" when memory runs out; the previous page's
/// finishing may end it as close_pdf_file says.
int add_pdf_page(pdf_info* info, uint32_t width, uint32_t height, int bpp, uint32_t resolution);

/// Stores line number `line` of the open page: its first `stored` bytes at `data`, the rest of its
/// line_bytes bytes 0xFF. Lines are stored in order from 0, each once, as the decoder does: a line
/// number at or beyond the height, or other than the next line of the page, is ignored. Ends the
/// conversion as close_pdf_file says when the compressed data cannot be spooled.
void pdf_set_line_filled(pdf_info* info, uint32_t line, const unsigned char* data, size_t stored);

/// Finishes the last page and writes the document to `path`. 0 when the whole file is written; 1 when
/// anything failed (errno then tells why), and then nothing has been written at `path`: the file
/// appears whole or not at all, and a file that was there stays as it was. Finishing a page ends the
/// conversion (ConversionAborted) with "Unable to write PDF file" (outputFailed) when the spool cannot
/// take its data and with "Unable to allocate page data" when memory runs out.
int close_pdf_file(pdf_info* info, const std::string& path);

}  // namespace tavrin
