/*
 * Decodes one page of URF raster into the PDF page that add_pdf_page opened. Each line group is a
 * repeat byte followed by codes until the line is full. The finished line goes to
 * pdf_set_line_filled once per copy, with the count of bytes actually written, so a white tail is
 * never stored. LineBuffer keeps the line's bytes between codes and groups.
 */
#include "urftopdf/UrfDecoder.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "urftopdf/ConversionAborted.h"
#include "urftopdf/UrfReader.h"
#include "urftopdf/pdf_info.h"

namespace tavrin {

namespace {

// The decoder's line: it grows only as far as pixels are written into it, so the memory it takes
// is bounded by the input read so far, never by the width a header claims.
class LineBuffer {
public:
    explicit LineBuffer(size_t lineBytes) : lineBytes_(lineBytes) {}

    // Grows to at least `bytes`, doubling, with a floor of 4096 bytes, and never beyond the line's
    // length. For a 30000-byte line, a first request for 3 bytes allocates 4096 and a later
    // request for 5000 allocates 8192; the bytes already written are kept.
    unsigned char* reserve(size_t bytes) {
        if (bytes > data_.size()) {
            size_t grown = std::min(lineBytes_, std::max({bytes, data_.size() * 2, size_t{4096}}));
            try {
                data_.resize(grown);
            } catch (const std::bad_alloc&) {
                ConversionAborted::die("Unable to allocate temporary storage");
            }
        }
        return data_.data();
    }
    const unsigned char* data() const { return data_.data(); }

private:
    size_t lineBytes_;
    std::vector<unsigned char> data_;
};

}  // namespace

int decode_raster(UrfReader& in, uint32_t width, uint32_t height, int bpp, pdf_info* info) {
    if (bpp < 8) {
        return 1;
    }
    // Bytes per pixel: 8 bits give 1 and 24 give 3.
    const uint32_t ps = static_cast<uint32_t>(bpp / 8);
    // Keeps width * ps within 32 bits, the same bound as the line_bytes that add_pdf_page
    // computes.
    if (width > 0xFFFFFFFFu / ps) {
        ConversionAborted::die("Line too big");
    }
    const size_t lineBytes = size_t{width} * ps;
    std::vector<unsigned char> pixel;
    try {
        pixel.resize(ps);
    } catch (const std::bad_alloc&) {
        ConversionAborted::die("Unable to allocate temporary storage");
    }
    LineBuffer line(lineBytes);

    // 64 bits: the copies of a line group may run past a height close to 2^32.
    uint64_t y = 0;
    do {
        unsigned char repeat;
        if (!in.readByte(repeat)) {
            return 1;
        }
        // A repeat byte r stands for r + 1 identical lines, so 0 gives one line and 255 gives 256.
        const unsigned copies = repeat + 1u;
        size_t x = 0;               // byte position in the line
        size_t stored = lineBytes;  // bytes from `stored` on are 0xFF
        do {
            unsigned char code;
            if (!in.readByte(code)) {
                return 1;
            }
            // 0x80 ends the line with white (0xFF). That white is recorded only through `stored`,
            // so any bytes in the buffer beyond it, which may be left from the previous line, are
            // never passed on.
            if (code == 0x80) {
                stored = x;
                x = lineBytes;
            } else if (code < 0x80) {
                for (uint32_t i = 0; i < ps; ++i) {
                    if (!in.readByte(pixel[i])) {
                        return 1;
                    }
                }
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
                const size_t count = std::min<size_t>(257u - code, (lineBytes - x) / ps);
                unsigned char* out = line.reserve(x + count * ps) + x;
                if (in.read(out, count * ps) != count * ps) {
                    return 1;
                }
                x += count * ps;
            }
        } while (x < lineBytes);

        // Stops at the page's height even inside a group, so copies past the last line are
        // dropped.
        for (unsigned i = 0; i < copies && y < height; ++i, ++y) {
            pdf_set_line_filled(info, static_cast<uint32_t>(y), line.data(), stored);
        }
    } while (y < height);
    return 0;
}

}  // namespace tavrin
