// The URF reader and decoder, end to end through the in-process conversion (UrfConverter): each case is a
// small hand-made URF file and either the pages its PDF must hold or the fatal message it must end with.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/urftopdf/UrfFixture.h"

namespace tavrin::test {
namespace {

Raster gray(uint32_t width, uint32_t height, Bytes pixels) {
    return Raster{width, height, 8, std::move(pixels)};
}
Raster rgb(uint32_t width, uint32_t height, Bytes pixels) {
    return Raster{width, height, 24, std::move(pixels)};
}
Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

const Bytes kWhiteLine = {0x00, 0x80};  // line group: once, fill the whole line

struct DecodeCase {
    const char* name;
    Bytes urf;
    std::vector<Raster> pages;  // expected pages when `fatal` is empty
    std::string fatal;          // expected die() message
};

std::vector<DecodeCase> decodeCases() {
    const std::string fuzzyMagic("UNIRASTX", 8);
    return {
        {"FillCodeWhitensTheWholeLine",
         urfFile({{8, 1, 4, 1, 300, kWhiteLine}}),
         {gray(4, 1, {0xFF, 0xFF, 0xFF, 0xFF})},
         ""},
        {"FillAfterPixelsWhitensOnlyTheRest",
         urfFile({{8, 1, 4, 1, 300, {0x00, 0x00, 0x11, 0x80}}}),
         {gray(4, 1, {0x11, 0xFF, 0xFF, 0xFF})},
         ""},
        // Run of 128 at width - 1 writes one pixel; the next byte is the next line's repeat byte.
        {"RepeatRunStopsAtTheLineEnd",
         urfFile({{8, 1, 4, 2, 300, Bytes{0x00, 0x02, 0x22, 0x7F, 0x33} + kWhiteLine}}),
         {gray(4, 2, {0x22, 0x22, 0x22, 0x33, 0xFF, 0xFF, 0xFF, 0xFF})},
         ""},
        // A literal run of 4 with room for 3: its 4th pixel (0x00) is read as the next repeat byte.
        {"LiteralRunCrossingTheLineEndLeavesTheRestUnread",
         urfFile({{8, 1, 4, 2, 300, {0x00, 0x00, 0x01, 0xFD, 0xA1, 0xA2, 0xA3, 0x00, 0x80}}}),
         {gray(4, 2, {0x01, 0xA1, 0xA2, 0xA3, 0xFF, 0xFF, 0xFF, 0xFF})},
         ""},
        // 256 copies of a line on a 3-line page; the next page header follows the group at once.
        {"LineRepeatPastThePageEndIsDropped",
         urfFile({{8, 1, 4, 3, 300, {0xFF, 0x03, 0x44}}, {24, 0, 2, 1, 300, {0x00, 0x01, 1, 2, 3}}}),
         {gray(4, 3, Bytes(12, 0x44)), rgb(2, 1, {1, 2, 3, 1, 2, 3})},
         ""},
        // ... and gives no page of the PDF.
        {"PageOfHeightZeroConsumesOneLineGroup",
         urfFile({{8, 1, 4, 0, 300, kWhiteLine}, {8, 1, 2, 1, 300, {0x00, 0x01, 0x55}}}),
         {gray(2, 1, {0x55, 0x55})},
         ""},
        {"PageOfHeightZeroAloneGivesNoPages", urfFile({{8, 1, 4, 0, 300, kWhiteLine}}), {}, ""},
        {"ColourPixelsKeepTheirByteOrder",
         urfFile({{24, 0, 2, 1, 300, {0x00, 0xFF, 10, 20, 30, 40, 50, 60}}}),
         {rgb(2, 1, {10, 20, 30, 40, 50, 60})},
         ""},
        {"BytesAfterTheLastPageAreIgnored",
         urfFile({{8, 1, 2, 1, 300, kWhiteLine + Bytes{1, 2, 3, 4, 5}}}),
         {gray(2, 1, {0xFF, 0xFF})},
         ""},
        {"NoPages", urfFile({}), {}, ""},
        // Negative as a signed count: no pages, and the bytes after the header are never read.
        {"PageCountAbove2To31MeansNoPages", urfFile({}, 0x80000000u) + Bytes{0xDE, 0xAD}, {}, ""},
        {"EighthMagicByteIsNotExamined",
         urfFile({{8, 1, 1, 1, 300, kWhiteLine}}, std::nullopt, fuzzyMagic),
         {gray(1, 1, {0xFF})},
         ""},

        {"BadMagic", urfFile({}, 0, "UNIRASX"), {}, "Bad File Header"},
        {"ShortFileHeader",
         Bytes{'U', 'N', 'I', 'R', 'A', 'S', 'T', 0, 0, 0, 0},
         {},
         "Unable to read file header"},
        {"MorePagesAnnouncedThanPresent",
         urfFile({{8, 1, 1, 1, 300, kWhiteLine}}, 2),
         {},
         "Unable to read page header"},
        {"DataEndsInsideAPage",
         urfFile({{24, 1, 4, 2, 300, {0x00, 0xFE, 1, 2, 3, 4}}}),
         {},
         "Failed to decode Page"},
        {"DataEndsBeforeTheLastLine", urfFile({{8, 1, 4, 2, 300, kWhiteLine}}), {}, "Failed to decode Page"},
        {"ColourSpaceTwo",
         urfFile({{7, 2, 4, 1, 300, kWhiteLine}}),
         {},
         "Invalid ColorSpace, only RGB 24BIT type 1 or grayscale 8bit is supported"},
        {"SixteenBitsPerPixel",
         urfFile({{16, 1, 4, 1, 300, kWhiteLine}}),
         {},
         "Invalid Bits Per Pixel, only 24BIT RGB or 8bit grayscale is supported"},
        {"WidthZero",
         urfFile({{8, 1, 0, 1, 300, kWhiteLine}}),
         {},
         "Invalid Page Size, width and resolution must not be 0"},
        {"ResolutionZero",
         urfFile({{8, 1, 4, 1, 0, kWhiteLine}}),
         {},
         "Invalid Page Size, width and resolution must not be 0"},
        // 65536 x 65537 bytes is more than 2^32 - 1.
        {"PageTooBig", urfFile({{8, 1, 65536, 65537, 300, kWhiteLine}}), {}, "Page too big"},
        {"LineTooBig", urfFile({{24, 1, 0x60000000, 1, 300, kWhiteLine}}), {}, "Line too big"},
        // A header claiming a 4 GB page over a few bytes is refused by the page limit before any of
        // it is decoded.
        {"HugePageClaimOverLittleData",
         urfFile({{24, 1, 0x55555555, 1, 300, {0x00, 0x7F, 1, 2, 3}}}),
         {},
         "Page too large, 1431655765x1 pixels, the limit is 100000000 pixels"},
    };
}

class UrfDecode : public testing::TestWithParam<DecodeCase> {};

TEST_P(UrfDecode, ConvertsOrFailsCleanly) {
    const DecodeCase& c = GetParam();
    TempDir dir;
    writeFile(dir.file("in.urf"), c.urf);
    Conversion conversion = convertInProcess(dir.file("in.urf"), dir.file("out.pdf"));

    if (!c.fatal.empty()) {
        EXPECT_EQ(conversion.result.status, c.fatal.starts_with("Page too large")
                                                ? UrfStatus::kDocumentTooLarge
                                                : UrfStatus::kBadDocument);
        EXPECT_EQ(conversion.result.message, c.fatal);
        EXPECT_NE(conversion.stderrText.find("CRIT: (urftopdf) die(" + c.fatal + ") ["), std::string::npos)
            << conversion.stderrText;
        EXPECT_EQ(dir.entries(), std::vector<std::string>{"in.urf"}) << "a failed conversion writes nothing";
        return;
    }
    ASSERT_EQ(conversion.result.status, UrfStatus::kConverted) << conversion.stderrText;
    EXPECT_EQ(conversion.result.message, "");
    EXPECT_EQ(conversion.stderrText.find("CRIT"), std::string::npos);
    std::vector<PdfPage> pdf = readPdf(dir.file("out.pdf"));
    ASSERT_EQ(pdf.size(), c.pages.size());
    for (size_t i = 0; i < pdf.size(); ++i) {
        EXPECT_EQ(pdf[i].image, c.pages[i]) << "page " << i;
    }
    // The reference decoder used by the round-trip tests agrees on every well-formed case.
    EXPECT_EQ(referenceDecode(c.urf), c.pages);
}

INSTANTIATE_TEST_SUITE_P(Cases, UrfDecode, testing::ValuesIn(decodeCases()),
                         [](const testing::TestParamInfo<DecodeCase>& tested) { return tested.param.name; });

TEST(UrfProgress, InfoLinesPerPageCountFromZeroAndPrecedeTheHeaderChecks) {
    TempDir dir;
    writeFile(dir.file("in.urf"),
              urfFile({{8, 1, 4, 1, 300, kWhiteLine}, {7, 2, 640, 480, 150, kWhiteLine}}));
    Conversion conversion = convertInProcess(dir.file("in.urf"), dir.file("out.pdf"));
    EXPECT_EQ(conversion.result.status, UrfStatus::kBadDocument);
    const std::string expectedTail =
        "INFO: (urftopdf) Page 1 :\n"
        "INFO: (urftopdf) Bits Per Pixel : 7\n"
        "INFO: (urftopdf) Colorspace : 2\n"
        "INFO: (urftopdf) Duplex Mode : 0\n"
        "INFO: (urftopdf) Quality : 4\n"
        "INFO: (urftopdf) Size : 640x480 pixels\n"
        "INFO: (urftopdf) Dots per Inches : 150\n"
        "CRIT: (urftopdf) die(Invalid ColorSpace, only RGB 24BIT type 1 or grayscale 8bit is supported) [";
    EXPECT_EQ(conversion.stderrText.rfind("INFO: (urftopdf) UNIRAST file, with 2 page(s).\n"
                                          "INFO: (urftopdf) Page 0 :\n",
                                          0),
              0u)
        << conversion.stderrText;
    EXPECT_NE(conversion.stderrText.find(expectedTail), std::string::npos) << conversion.stderrText;
}

// The conversion's own files failing it is no fault of the document: the caller can tell.
TEST(UrfInput, MissingFileIsFatal) {
    TempDir dir;
    Conversion conversion = convertInProcess(dir.file("absent.urf"), dir.file("out.pdf"));
    EXPECT_EQ(conversion.result.status, UrfStatus::kOutputFailed);
    EXPECT_NE(conversion.stderrText.find("CRIT: (urftopdf) die(Unable to open unirast file) [No such file"),
              std::string::npos)
        << conversion.stderrText;
    EXPECT_FALSE(fileExists(dir.file("out.pdf")));
}

}  // namespace
}  // namespace tavrin::test
