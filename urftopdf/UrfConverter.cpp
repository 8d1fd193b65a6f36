#include "urftopdf/UrfConverter.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <string>

#include "platform/threads/ThreadPool.h"
#include "urftopdf/ConversionAborted.h"
#include "urftopdf/UrfDecoder.h"
#include "urftopdf/UrfLimitCheck.h"
#include "urftopdf/UrfReader.h"
#include "urftopdf/pdf_info.h"

namespace tavrin {

namespace {

constexpr size_t kFileHeaderSize = 12;
constexpr size_t kPageHeaderSize = 32;

uint32_t bigEndian32(const unsigned char* p) {
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}

std::atomic<UrfConverter::LineWriter> lineWriter{nullptr};

// One line of output, formatted as printf does.
__attribute__((format(printf, 1, 2))) void writeLine(const char* format, ...) {
    std::va_list arguments;
    va_start(arguments, format);
    std::va_list again;
    va_copy(again, arguments);
    const int size = std::vsnprintf(nullptr, 0, format, arguments);
    va_end(arguments);
    std::string line(size > 0 ? static_cast<std::size_t>(size) : 0, '\0');
    if (size > 0) {
        std::vsnprintf(line.data(), line.size() + 1, format, again);
    }
    va_end(again);
    if (const auto writer = lineWriter.load()) {
        writer(line);
    } else {
        std::fwrite(line.data(), 1, line.size(), stderr);
    }
}

void writeCritical(const char* message, const char* reason) {
    writeLine("CRIT: (urftopdf) die(%s) [%s]\n", message, reason);
}

// The one place where a failed conversion is reported and answered: whatever ended it, everything it
// held has been released by the time its line is written.
template <typename Work>
UrfConversionResult guarded(Work work) {
    try {
        work();
        return {};
    } catch (const ConversionAborted& aborted) {
        writeCritical(aborted.message().c_str(), aborted.reason().c_str());
        return {aborted.status(), aborted.message(), aborted.reason()};
    } catch (const std::exception& e) {
        // Not expected (every library error is handled where it occurs), but never fatal for the
        // caller either.
        char text[256];
        // GNU strerror_r answers its text, which need not be in `text`.
        const char* reason = strerror_r(errno, text, sizeof text);
        writeCritical(e.what(), reason);
        return {UrfStatus::kBadDocument, e.what(), reason};
    }
}

// One conversion: read the file header, create the document, then per page read its header, start
// the page and decode it; then finish and write the document.
void convertDocument(int fd, const std::string& pdfPath, const UrfLimits& limits, unsigned threads) {
    // Declared before the document, so that the page's blocks in flight are awaited before it goes.
    std::unique_ptr<platform::ThreadPool> ownPool =
        threads > 0 ? std::make_unique<platform::ThreadPool>(threads) : nullptr;
    pdf_info info;
    info.pool = ownPool.get();
    auto in = std::make_unique<UrfReader>(fd);

    unsigned char header[kFileHeaderSize];
    if (in->read(header, sizeof header) != sizeof header) {
        ConversionAborted::die("Unable to read file header");
    }
    char magic[8];
    std::memcpy(magic, header, 8);
    magic[7] = 0;
    const auto pages = static_cast<int32_t>(bigEndian32(header + 8));
    if (std::strncmp(magic, "UNIRAST", 7) != 0) {
        ConversionAborted::die("Bad File Header");
    }
    writeLine("INFO: (urftopdf) %s file, with %d page(s).\n", magic, pages);
    UrfLimitCheck limitCheck(limits);
    limitCheck.checkPageCount(pages);
    info.output_path = pdfPath;

    if (create_pdf_file(&info) != 0) {
        ConversionAborted::outputFailed("Unable to create PDF file");
    }

    for (int32_t i = 0; i < pages; ++i) {
        unsigned char page[kPageHeaderSize];
        if (in->read(page, sizeof page) != sizeof page) {
            ConversionAborted::die("Unable to read page header");
        }
        const unsigned bpp = page[0];
        const unsigned colorSpace = page[1];
        const uint32_t width = bigEndian32(page + 12);
        const uint32_t height = bigEndian32(page + 16);
        const uint32_t resolution = bigEndian32(page + 20);

        writeLine("INFO: (urftopdf) Page %d :\n", i);
        writeLine("INFO: (urftopdf) Bits Per Pixel : %d\n", bpp);
        writeLine("INFO: (urftopdf) Colorspace : %d\n", colorSpace);
        writeLine("INFO: (urftopdf) Duplex Mode : %d\n", page[2]);
        writeLine("INFO: (urftopdf) Quality : %d\n", page[3]);
        writeLine("INFO: (urftopdf) Size : %dx%d pixels\n", static_cast<int32_t>(width),
                  static_cast<int32_t>(height));
        writeLine("INFO: (urftopdf) Dots per Inches : %d\n", static_cast<int32_t>(resolution));

        if (colorSpace != 0 && colorSpace != 1) {
            ConversionAborted::die(
                "Invalid ColorSpace, only RGB 24BIT type 1 or grayscale 8bit is supported");
        }
        if (bpp != 8 && bpp != 24) {
            ConversionAborted::die("Invalid Bits Per Pixel, only 24BIT RGB or 8bit grayscale is supported");
        }
        if (width == 0 || resolution == 0) {
            ConversionAborted::die("Invalid Page Size, width and resolution must not be 0");
        }
        limitCheck.checkPage(width, height, bpp / 8);
        // A page 0 rows high still codes one line group, which is read past; with nothing to show it
        // becomes no page of the PDF.
        if (height > 0 && add_pdf_page(&info, width, height, static_cast<int>(bpp), resolution) != 0) {
            ConversionAborted::outputFailed("Unable to create PDF file");
        }
        if (decode_raster(*in, width, height, static_cast<int>(bpp), &info) != 0) {
            ConversionAborted::die("Failed to decode Page");
        }
    }

    if (close_pdf_file(&info, pdfPath) != 0) {
        ConversionAborted::outputFailed("Unable to write PDF file");
    }
}

}  // namespace

UrfConversionResult UrfConverter::convert(const std::string& urfPath, const std::string& pdfPath) const {
    return guarded([&] {
        std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(urfPath.c_str(), "rbe"), &std::fclose);
        if (!file) {
            ConversionAborted::outputFailed("Unable to open unirast file");
        }
        convertDocument(::fileno(file.get()), pdfPath, limits_, threads_);
    });
}

UrfConversionResult UrfConverter::convert(int urfFd, const std::string& pdfPath) const {
    return guarded([&] { convertDocument(urfFd, pdfPath, limits_, threads_); });
}

void UrfConverter::setLineWriter(LineWriter writer) {
    lineWriter = writer;
}

UrfConversionResult UrfConverter::checkLimits(const unsigned char* data, size_t size,
                                              std::int64_t* pages) const {
    if (pages != nullptr) {
        *pages = -1;
    }
    if (size < kFileHeaderSize || std::memcmp(data, "UNIRAST", 7) != 0) {
        return {};
    }
    const auto count = static_cast<int32_t>(bigEndian32(data + 8));
    if (pages != nullptr) {
        *pages = count < 0 ? 0 : count;
    }
    return guarded([&] {
        UrfLimitCheck limitCheck(limits_);
        limitCheck.checkPageCount(count);
        size_t at = kFileHeaderSize;
        for (int32_t page = 0; page < count; ++page) {
            if (size - at < kPageHeaderSize) {
                return;
            }
            const unsigned bpp = data[at];
            const uint32_t width = bigEndian32(data + at + 12);
            const uint32_t height = bigEndian32(data + at + 16);
            at += kPageHeaderSize;
            if ((bpp != 8 && bpp != 24) || width == 0) {
                return;  // the conversion says what is wrong
            }
            const size_t ps = bpp / 8;
            limitCheck.checkPage(width, height, static_cast<uint32_t>(ps));
            // Skips the page: every line group is a repeat byte and codes until the line is full,
            // each code taking at least one byte.
            const size_t lineBytes = size_t{width} * ps;
            for (uint64_t y = 0; y < height;) {
                if (at >= size) {
                    return;
                }
                y += data[at++] + 1u;
                for (size_t x = 0; x < lineBytes;) {
                    if (at >= size) {
                        return;
                    }
                    const unsigned code = data[at++];
                    if (code == 0x80) {
                        x = lineBytes;
                    } else if (code < 0x80) {
                        at += ps;
                        x += std::min<size_t>(code + 1u, (lineBytes - x) / ps) * ps;
                    } else {
                        const size_t bytes = std::min<size_t>(257u - code, (lineBytes - x) / ps) * ps;
                        at += bytes;
                        x += bytes;
                    }
                    if (at > size) {
                        return;
                    }
                }
            }
        }
    });
}

}  // namespace tavrin
