// Round trips through independent tools: Ghostscript renders a document to URF, the converter turns
// it into a PDF, qpdf checks it, and the PDF renders back to exactly the pixels of the URF's raster
// with Poppler's pdftoppm at four times that resolution, where Poppler draws each image pixel as a
// 4 x 4 block (at one time the resolution it resamples images bilinearly, which blurs edges): whole
// gray pages, and the lower left region, where the drawing is, of colour pages. Colour pages also
// render back whole with Ghostscript at the URF's resolution (for gray pages its colour management
// moves some levels by one).
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <qpdf/QUtil.hh>
#include <string>

#include "tests/urftopdf/UrfFixture.h"

namespace tavrin::test {
namespace {

// Three pages of text, filled shapes and a gradient.
const char* const kDocument = R"(%!PS
/Helvetica findfont 11 scalefont setfont
1 1 3 { /n exch def
  0 1 99 { /i exch def i 100 div 0.4 1 i 100 div sub setrgbcolor i 2 mul 5 add 5 2 30 rectfill } for
  0.9 0.2 0.1 setrgbcolor 20 45 90 40 rectfill
  0.1 0.5 0.9 setrgbcolor 60 50 moveto 110 0 rlineto 0 40 rlineto closepath fill
  0.3 0.7 0.2 setrgbcolor 170 70 n 8 mul 0 360 arc fill
  0 setgray 12 110 moveto (Page ) show n 3 string cvs show ( of a round trip, AaBbCc 0123) show
  12 125 moveto 0.5 setlinewidth 190 n 5 mul rlineto stroke
  showpage } for
)";

struct RoundTripCase {
    const char* name;
    int colorSpace;  // Ghostscript's cupsColorSpace: 19 sRGB (24 bits), 18 gray (8 bits)
    int resolution;
    int widthPoints, heightPoints;
};

// A binary PGM or PPM file, comment lines allowed in its header.
Raster readPnm(const std::string& path) {
    Bytes bytes = readFile(path);
    Raster raster;
    std::vector<unsigned> numbers;
    size_t at = 2;
    while (numbers.size() < 3 && at < bytes.size()) {
        if (bytes[at] == '#') {
            while (at < bytes.size() && bytes[at] != '\n') {
                ++at;
            }
        } else if (std::isdigit(bytes[at])) {
            unsigned value = 0;
            while (at < bytes.size() && std::isdigit(bytes[at])) {
                value = value * 10 + (bytes[at++] - '0');
            }
            numbers.push_back(value);
            continue;
        }
        ++at;
    }
    if (numbers.size() < 3 || bytes.size() < 2) {
        return raster;
    }
    raster.width = numbers[0];
    raster.height = numbers[1];
    raster.bpp = bytes[1] == '5' ? 8 : 24;
    raster.pixels.assign(bytes.begin() + static_cast<long>(at) + 1, bytes.end());
    return raster;
}

// Whether every 4 x 4 block of `big` holds the pixel of `page` at (x0, y0) plus the block's place.
bool blocksMatch(const Raster& big, const Raster& page, uint32_t x0, uint32_t y0) {
    const size_t ps = page.bpp / 8;
    for (uint32_t y = 0; y < big.height; ++y) {
        for (uint32_t x = 0; x < big.width; ++x) {
            const uint8_t* want = &page.pixels[((y0 + y / 4) * size_t{page.width} + x0 + x / 4) * ps];
            const uint8_t* got = &big.pixels[(y * size_t{big.width} + x) * ps];
            if (!std::equal(want, want + ps, got)) {
                return false;
            }
        }
    }
    return true;
}

std::string points(double pixels, int resolution) {
    return QUtil::double_to_string(pixels / resolution * 72.0, 6, false);
}

class RoundTrip : public testing::TestWithParam<RoundTripCase> {};

TEST_P(RoundTrip, RendersBackToTheUrfPixels) {
    const RoundTripCase& c = GetParam();
    TempDir dir;
    writeFile(dir.file("doc.ps"), Bytes(kDocument, kDocument + std::strlen(kDocument)));
    ProgramRun gs = runProgram(
        {"gs", "-q", "-dNOPAUSE", "-dBATCH", "-dSAFER", "-sDEVICE=urf", "-r" + std::to_string(c.resolution),
         "-dDEVICEWIDTHPOINTS=" + std::to_string(c.widthPoints),
         "-dDEVICEHEIGHTPOINTS=" + std::to_string(c.heightPoints), "-dFIXEDMEDIA",
         "-dcupsColorSpace=" + std::to_string(c.colorSpace), "-dcupsBitsPerColor=8", "-dcupsInteger0=3",
         "-sOutputFile=" + dir.file("doc.urf"), dir.file("doc.ps")});
    ASSERT_EQ(gs.exitStatus, 0) << gs.stderrText;
    auto raster = referenceDecode(readFile(dir.file("doc.urf")));
    ASSERT_TRUE(raster.has_value());
    ASSERT_EQ(raster->size(), 3u);

    Conversion conversion = convertInProcess(dir.file("doc.urf"), dir.file("doc.pdf"));
    ASSERT_EQ(conversion.result.status, UrfStatus::kConverted) << conversion.stderrText;
    ProgramRun check = runProgram({"qpdf", "--check", dir.file("doc.pdf")});
    EXPECT_EQ(check.exitStatus, 0) << check.stdoutText << check.stderrText;

    std::vector<PdfPage> pdf = readPdf(dir.file("doc.pdf"));
    ASSERT_EQ(pdf.size(), 3u);
    for (size_t i = 0; i < pdf.size(); ++i) {
        const Raster& page = (*raster)[i];
        EXPECT_EQ(page.bpp, c.colorSpace == 18 ? 8 : 24);
        EXPECT_EQ(pdf[i].mediaBox, "[ 0.000000 0.000000 " + points(page.width, c.resolution) + " " +
                                       points(page.height, c.resolution) + " ]");

        const std::string number = std::to_string(i + 1);
        const std::string prefix = dir.file("page" + number);
        if (page.bpp == 24) {
            ProgramRun gsBack =
                runProgram({"gs", "-q", "-dNOPAUSE", "-dBATCH", "-dSAFER", "-sDEVICE=ppmraw",
                            "-r" + std::to_string(c.resolution), "-dFirstPage=" + number,
                            "-dLastPage=" + number, "-sOutputFile=" + prefix + ".gs", dir.file("doc.pdf")});
            ASSERT_EQ(gsBack.exitStatus, 0) << gsBack.stderrText;
            Raster back = readPnm(prefix + ".gs");
            EXPECT_EQ(back.width, page.width);
            EXPECT_EQ(back.height, page.height);
            EXPECT_TRUE(back.pixels == page.pixels) << "page " << i << ": Ghostscript renders other pixels";
        }

        const bool whole = page.bpp == 8;
        const uint32_t x0 = 0, width = whole ? page.width : std::min(page.width, 1000u);
        const uint32_t y0 = whole || page.height <= 550 ? 0 : page.height - 550, height = page.height - y0;
        std::vector<std::string> render = {"pdftoppm",
                                           "-r",
                                           std::to_string(4 * c.resolution),
                                           "-f",
                                           number,
                                           "-l",
                                           number,
                                           "-x",
                                           std::to_string(4 * x0),
                                           "-y",
                                           std::to_string(4 * y0),
                                           "-W",
                                           std::to_string(4 * width),
                                           "-H",
                                           std::to_string(4 * height),
                                           "-singlefile"};
        if (page.bpp == 8) {
            render.push_back("-gray");
        }
        render.insert(render.end(), {dir.file("doc.pdf"), prefix});
        ProgramRun poppler = runProgram(render);
        ASSERT_EQ(poppler.exitStatus, 0) << poppler.stderrText;
        Raster big = readPnm(prefix + (page.bpp == 8 ? ".pgm" : ".ppm"));
        ASSERT_EQ(big.width, 4 * width);
        ASSERT_EQ(big.height, 4 * height);
        EXPECT_TRUE(blocksMatch(big, page, x0, y0)) << "page " << i << ": pdftoppm renders other pixels";
    }
}

INSTANTIATE_TEST_SUITE_P(Ghostscript, RoundTrip,
                         testing::Values(RoundTripCase{"Rgb300Letter", 19, 300, 612, 792},
                                         RoundTripCase{"Gray300Letter", 18, 300, 612, 792},
                                         RoundTripCase{"Rgb600", 19, 600, 216, 144},
                                         RoundTripCase{"Gray600", 18, 600, 216, 144}),
                         [](const testing::TestParamInfo<RoundTripCase>& tested) {
                             return tested.param.name;
                         });

}  // namespace
}  // namespace tavrin::test
