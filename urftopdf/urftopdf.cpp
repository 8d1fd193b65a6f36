/*
 * Converts a URF stream into the PDF that the pdf_info functions build. urftopdf_main reads and
 * checks the file header and then each page header. It starts each page with add_pdf_page, and
 * decode_raster expands that page's run-length lines into pdf_set_line_filled calls. A per-thread
 * depth counter, which run_guarded raises and lowers, decides how die and refuse end the
 * conversion: inside a guard they throw ConversionAborted back to it, and outside one they exit
 * the process with status 1.
 */
#include "urftopdf/urftopdf.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "urftopdf/ConversionAborted.h"
#include "urftopdf/UrfReader.h"
#include "urftopdf/pdf_info.h"

namespace tavrin {

namespace {

// How many run_guarded() calls enclose the current thread's conversion.
thread_local int guardDepth = 0;

constexpr size_t kFileHeaderSize = 12;
constexpr size_t kPageHeaderSize = 32;

// Reads an unsigned big-endian field; for example, the bytes 00 00 01 2C give 300.
uint32_t bigEndian32(const unsigned char* p) {
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}

void writeCritical(const char* message) {
    char text[256];
    // The returned pointer is printed rather than `text`, because this form of strerror_r may
    // return a fixed string without filling the buffer.
    const char* reason = strerror_r(errno, text, sizeof text);
    std::fprintf(stderr, "CRIT: (urftopdf) die(%s) [%s]\n", message, reason);
}

// The decoder's line: it grows only as far as pixels are written into it, so the memory it takes
// is bounded by the input read so far, never by the width a header claims.
class LineBuffer {
public:
    explicit LineBuffer(size_t lineBytes) : lineBytes_(lineBytes) {}

    unsigned char* reserve(size_t bytes) {
        if (bytes > data_.size()) {
            // Grows at least to the requested size, doubling and starting at 4096, but never past
            // one full line. For example, with lineBytes 7200 a first request for 3 bytes gives
            // 4096, and a later request for 5000 gives min(7200, 8192) = 7200.
            size_t grown = std::min(lineBytes_, std::max({bytes, data_.size() * 2, size_t{4096}}));
            try {
                data_.resize(grown);
            } catch (const std::bad_alloc&) {
                die("Unable to allocate temporary storage");
            }
        }
        return data_.data();
    }
    const unsigned char* data() const { return data_.data(); }

private:
    size_t lineBytes_;
    std::vector<unsigned char> data_;
};

// Refuses a page beyond the limits, before any of it is decoded. A page whose raster cannot be
// addressed at all fails as it always has ("Line too big", "Page too big"), whatever the limits.
void checkLimits(uint32_t width, uint32_t height, uint32_t pixelBytes, const UrfLimits& limits,
                 uint64_t& jobPixels) {
    // Ensures that width * pixelBytes fits in 32 bits, so the divisor on the next test cannot
    // wrap.
    if (width > 0xFFFFFFFFu / pixelBytes) {
        die("Line too big");
    }
    if (height > 0xFFFFFFFFu / (width * pixelBytes)) {
        die("Page too big");
    }
    const uint64_t pixels = uint64_t{width} * height;
    char message[160];
    if (pixels > limits.maxPagePixels) {
        std::snprintf(message, sizeof message, "Page too large, %ux%u pixels, the limit is %llu pixels",
                      width, height, static_cast<unsigned long long>(limits.maxPagePixels));
        refuse(message);
    }
    // Tests against the budget left rather than adding first, so the sum cannot overflow and a
    // used total above the limit leaves 0. For example, with a limit of 100 and 80 already used, a
    // 30-pixel page is refused because 30 > 20.
    if (pixels > limits.maxJobPixels - std::min(jobPixels, limits.maxJobPixels)) {
        std::snprintf(message, sizeof message, "Job too large, the limit is %llu pixels in all pages",
                      static_cast<unsigned long long>(limits.maxJobPixels));
        refuse(message);
    }
    // The total only grows for accepted pages, so a refused page is not counted.
    jobPixels += pixels;
}

}  // namespace

void die(const char* message) {
    writeCritical(message);
    // A depth above zero means a run_guarded frame on this thread will catch the exception.
    if (guardDepth > 0) {
        throw ConversionAborted{1, message};
    }
    std::exit(1);  // NOLINT(concurrency-mt-unsafe): the filter's end, with the status its contract gives
}

void refuse(const char* message) {
    // Set before writeCritical so the bracketed reason in the message reads from EFBIG.
    errno = EFBIG;
    writeCritical(message);
    if (guardDepth > 0) {
        throw ConversionAborted{kDocumentTooLarge, message};
    }
    std::exit(1);  // NOLINT(concurrency-mt-unsafe): the filter's end, with the status its contract gives
}

int run_guarded(const std::function<int()>& conversion, std::string* failure) {
    ++guardDepth;
    // Lowers the depth on every way out, including exceptions not caught below, so later die calls
    // on this thread exit again once no guard is left.
    struct Leave {
        ~Leave() { --guardDepth; }
    } leave;
    try {
        return conversion();
    } catch (const ConversionAborted& aborted) {
        if (failure != nullptr) {
            *failure = aborted.message;
        }
        return aborted.result;
    } catch (const std::exception& e) {
        // Not expected (every library error is handled where it occurs), but never fatal for the
        // caller either.
        writeCritical(e.what());
        if (failure != nullptr) {
            *failure = e.what();
        }
        return 1;
    }
}

int decode_raster(UrfReader& in, uint32_t width, uint32_t height, int bpp, pdf_info* info) {
    if (bpp < 8) {
        return 1;
    }
    // Bytes per pixel: 1 for 8-bit gray, 3 for 24-bit RGB.
    const uint32_t ps = static_cast<uint32_t>(bpp / 8);
    if (width > 0xFFFFFFFFu / ps) {
        die("Line too big");
    }
    const size_t lineBytes = size_t{width} * ps;
    std::vector<unsigned char> pixel;
    try {
        pixel.resize(ps);
    } catch (const std::bad_alloc&) {
        die("Unable to allocate temporary storage");
    }
    // The line buffer keeps earlier contents between line groups; each group rewrites bytes 0 to
    // `stored`, and pdf_set_line_filled fills the rest with 0xFF.
    LineBuffer line(lineBytes);

    // 64 bits: the copies of a line group may run past a height close to 2^32.
    uint64_t y = 0;
    do {
        unsigned char repeat;
        if (!in.readByte(repeat)) {
            return 1;
        }
        // The first byte of each group says how many times the decoded line repeats; 0 means once,
        // and 255 means 256 times.
        const unsigned copies = repeat + 1u;
        size_t x = 0;               // byte position in the line
        size_t stored = lineBytes;  // bytes from `stored` on are 0xFF
        do {
            unsigned char code;
            if (!in.readByte(code)) {
                return 1;
            }
            // Ends the line early: everything from x onward becomes 0xFF, and moving x to
            // lineBytes leaves the inner loop.
            if (code == 0x80) {
                stored = x;
                x = lineBytes;
            } else if (code < 0x80) {
                for (uint32_t i = 0; i < ps; ++i) {
                    if (!in.readByte(pixel[i])) {
                        return 1;
                    }
                }
                // A repeat run: one pixel drawn code + 1 times (0x7F gives 128), clipped to the
                // pixels left in the line. Because x always moves in whole pixels, the count is at
                // least 1 while x < lineBytes.
                const size_t count = std::min<size_t>(code + 1u, (lineBytes - x) / ps);
                unsigned char* out = line.reserve(x + count * ps) + x;
                if (ps == 1) {
                    std::memset(out, pixel[0], count);
                } else if (ps == 3 && pixel[0] == pixel[1] && pixel[1] == pixel[2]) {
                    std::memset(out, pixel[0], count * 3);  // white, black, a gray
                } else if (ps == 3) {
                    const unsigned char r = pixel[0], g = pixel[1], b = pixel[2];
                    for (size_t i = 0; i < count; ++i, out += 3) {
                        out[0] = r;
                        out[1] = g;
                        out[2] = b;
                    }
                } else {
                    for (size_t i = 0; i < count; ++i) {
                        std::memcpy(out + i * ps, pixel.data(), ps);
                    }
                }
                x += count * ps;
            } else {
                // A literal run: 257 - code pixels follow (0x81 gives 128 and 0xFF gives 2),
                // clipped the same way. Only the clipped bytes are read.
                const size_t count = std::min<size_t>(257u - code, (lineBytes - x) / ps);
                unsigned char* out = line.reserve(x + count * ps) + x;
                if (in.read(out, count * ps) != count * ps) {
                    return 1;
                }
                x += count * ps;
            }
        } while (x < lineBytes);

        // Copies past the page's height are dropped, and y then ends the outer loop.
        for (unsigned i = 0; i < copies && y < height; ++i, ++y) {
            pdf_set_line_filled(info, static_cast<uint32_t>(y), line.data(), stored);
        }
    } while (y < height);
    return 0;
}

int decode_raster(int fd, uint32_t width, uint32_t height, int bpp, pdf_info* info) {
    auto in = std::make_unique<UrfReader>(fd);
    int result = decode_raster(*in, width, height, bpp, info);
    // The reader may have buffered bytes beyond this page; seeking back by that amount leaves a
    // seekable fd just after the page. The result of lseek is ignored, so a pipe simply keeps the
    // loss.
    if (size_t ahead = in->unconsumed(); ahead > 0) {
        ::lseek(fd, -static_cast<off_t>(ahead), SEEK_CUR);  // hand read-ahead back where possible
    }
    return result;
}

int urftopdf_main(int argc, const char* const argv[], const UrfLimits& limits, ThreadPool* pool) {
    pdf_info info;
    info.pool = pool;
    if (argc < 7) {
        std::fprintf(stderr, "Usage: %s <job> <user> <job name> <copies> <option> <outputFilename> [file]\n",
                     argc > 0 && argv[0] != nullptr ? argv[0] : "urftopdf");
        return 1;
    }

    // Closes the opened file on every return and on unwinding out of a guarded die.
    std::unique_ptr<FILE, int (*)(FILE*)> file(nullptr, &std::fclose);
    int fd = STDIN_FILENO;
    if (argc == 7) {
        file.reset(std::fopen(argv[6], "rb"));
        if (!file) {
            die("Unable to open unirast file");
        }
        fd = ::fileno(file.get());
    }
    auto in = std::make_unique<UrfReader>(fd);

    unsigned char header[kFileHeaderSize];
    if (in->read(header, sizeof header) != sizeof header) {
        die("Unable to read file header");
    }
    char magic[8];
    std::memcpy(magic, header, 8);
    // Only the first 7 bytes are compared and printed; the eighth is overwritten by the
    // terminator.
    magic[7] = 0;
    // Read as signed, so a count of zero or a negative count runs the page loop no times and gives
    // a PDF with no pages.
    const auto pages = static_cast<int32_t>(bigEndian32(header + 8));
    if (std::strncmp(magic, "UNIRAST", 7) != 0) {
        die("Bad File Header");
    }
    std::fprintf(stderr, "INFO: (urftopdf) %s file, with %d page(s).\n", magic, pages);
    // Checked before create_pdf_file, so a refused document builds nothing.
    if (pages > 0 && static_cast<uint32_t>(pages) > limits.maxPages) {
        char message[128];
        std::snprintf(message, sizeof message, "Too many pages, the limit is %u", limits.maxPages);
        refuse(message);
    }
    info.output_path = argv[5];
    uint64_t jobPixels = 0;

    if (create_pdf_file(&info) != 0) {
        die("Unable to create PDF file");
    }

    for (int32_t i = 0; i < pages; ++i) {
        unsigned char page[kPageHeaderSize];
        if (in->read(page, sizeof page) != sizeof page) {
            die("Unable to read page header");
        }
        const unsigned bpp = page[0];
        const unsigned colorSpace = page[1];
        // Page header fields, big-endian: bpp at 0, colour space at 1, duplex at 2, quality at 3,
        // width at 12, height at 16, and resolution at 20. The other bytes are not read.
        const uint32_t width = bigEndian32(page + 12);
        const uint32_t height = bigEndian32(page + 16);
        const uint32_t resolution = bigEndian32(page + 20);

        std::fprintf(stderr, "INFO: (urftopdf) Page %d :\n", i);
        std::fprintf(stderr, "INFO: (urftopdf) Bits Per Pixel : %d\n", bpp);
        std::fprintf(stderr, "INFO: (urftopdf) Colorspace : %d\n", colorSpace);
        std::fprintf(stderr, "INFO: (urftopdf) Duplex Mode : %d\n", page[2]);
        std::fprintf(stderr, "INFO: (urftopdf) Quality : %d\n", page[3]);
        std::fprintf(stderr, "INFO: (urftopdf) Size : %dx%d pixels\n", static_cast<int32_t>(width),
                     static_cast<int32_t>(height));
        std::fprintf(stderr, "INFO: (urftopdf) Dots per Inches : %d\n", static_cast<int32_t>(resolution));

        if (colorSpace != 0 && colorSpace != 1) {
            die("Invalid ColorSpace, only RGB 24BIT type 1 or grayscale 8bit is supported");
        }
        if (bpp != 8 && bpp != 24) {
            die("Invalid Bits Per Pixel, only 24BIT RGB or 8bit grayscale is supported");
        }
        // These checks run before checkLimits, which divides by width, and before add_pdf_page,
        // which needs a nonzero width and resolution to size the page.
        if (width == 0 || resolution == 0) {
            die("Invalid Page Size, width and resolution must not be 0");
        }
        // Runs before add_pdf_page, so a page beyond the limits is refused before its raster
        // storage is created.
        checkLimits(width, height, bpp / 8, limits, jobPixels);
        if (add_pdf_page(&info, width, height, static_cast<int>(bpp), resolution) != 0) {
            die("Unable to create PDF file");
        }
        if (decode_raster(*in, width, height, static_cast<int>(bpp), &info) != 0) {
            die("Failed to decode Page");
        }
    }

    // Finishes the last page; the output path is the same argv[5] recorded in output_path for the
    // spool.
    if (close_pdf_file(&info, argv[5]) != 0) {
        die("Unable to write PDF file");
    }
    return 0;
}

}  // namespace tavrin
