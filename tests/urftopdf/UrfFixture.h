#pragma once

// Helpers of the converter tests: URF documents built byte by byte, a plain reference decoder, and
// the pages of a written PDF as QPDF reads them back.

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "urftopdf/UrfConversionResult.h"
#include "urftopdf/UrfLimits.h"

namespace tavrin {
// Statuses print by name in test failures.
void PrintTo(UrfStatus status, std::ostream* out);
}  // namespace tavrin

namespace tavrin::test {

using Bytes = std::vector<uint8_t>;

struct UrfPage {
    uint8_t bpp = 8;
    uint8_t colorSpace = 1;
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t resolution = 300;
    Bytes data;  // the page's line groups, as they appear in the file
};

// Line groups covering `height` lines of white, 256 lines per group.
Bytes whiteLines(uint32_t height);

// A URF file: header with `magic` and the page count (pages.size() unless given), then the pages.
Bytes urfFile(const std::vector<UrfPage>& pages, std::optional<uint32_t> count = std::nullopt,
              const std::string& magic = std::string("UNIRAST\0", 8));

// A decoded page: width x height pixels of bpp / 8 bytes, top line first.
struct Raster {
    uint32_t width = 0;
    uint32_t height = 0;
    int bpp = 8;
    Bytes pixels;
    bool operator==(const Raster& o) const {
        return width == o.width && height == o.height && bpp == o.bpp && pixels == o.pixels;
    }
};

// Decodes a complete, well-formed URF file straightforwardly (no buffering, no streaming), as an
// independent reference for the converter, pages 0 rows high left out. Nothing when the file is not
// complete.
std::optional<std::vector<Raster>> referenceDecode(const Bytes& urf);

// One page of a PDF as read back with QPDF.
struct PdfPage {
    std::string mediaBox;    // unparsed, e.g. "[ 0.000000 0.000000 612.000000 792.000000 ]"
    std::string content;     // decoded content stream
    std::string xobjects;    // unparsed keys of /Resources /XObject, e.g. "/I"
    std::string colorSpace;  // of the image /I
    int bitsPerComponent = 0;
    std::string filter;
    bool hasDecodeParms = false;
    Raster image;        // decoded image data; bpp from the colour space
    Bytes rawImageData;  // image data as stored (compressed)
};
std::vector<PdfPage> readPdf(const std::string& path);

// A temporary folder removed with everything in it.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }
    // Names of the entries inside, sorted.
    std::vector<std::string> entries() const;

private:
    std::string path_;
};

void writeFile(const std::string& path, const Bytes& bytes);
Bytes readFile(const std::string& path);
bool fileExists(const std::string& path);

// A conversion in-process (UrfConverter) with its standard error captured.
struct Conversion {
    UrfConversionResult result;
    std::string stderrText;
};
Conversion convertInProcess(const std::string& urfPath, const std::string& pdfPath,
                            const UrfLimits& limits = UrfLimits(), unsigned threads = 0);

// Runs a program; its standard output and error are captured, its input comes from `stdinPath`
// when given.
struct ProgramRun {
    int exitStatus = -1;
    std::string stdoutText;
    std::string stderrText;
};
ProgramRun runProgram(const std::vector<std::string>& args, const std::string& stdinPath = "");

// The `urftopdf` filter built with the tests.
std::string filterPath();

}  // namespace tavrin::test
