// The PDF the converter writes: page sizes, content streams, image objects, and how the file is
// written (whole or not at all).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <qpdf/Pl_Buffer.hh>
#include <qpdf/Pl_Flate.hh>
#include <qpdf/QPDF.hh>
#include <random>

#include "tests/urftopdf/UrfFixture.h"
#include "urftopdf/pdf_info.h"

namespace tavrin::test {
namespace {

// Noisy lines as literal runs of at most 128 pixels: data that compresses poorly.
Bytes noisyLines(uint32_t width, uint32_t height, int pixelBytes, unsigned seed) {
    std::mt19937 random(seed);
    Bytes data;
    for (uint32_t y = 0; y < height; ++y) {
        data.push_back(0);
        for (uint32_t x = 0; x < width;) {
            uint32_t run = std::min(width - x, 128u);
            if (run == 1) {
                data.push_back(0x00);
            } else {
                data.push_back(static_cast<uint8_t>(257 - run));
            }
            for (uint32_t i = 0; i < run * pixelBytes; ++i) {
                data.push_back(static_cast<uint8_t>(random() % 64 + (y % 3) * 64));
            }
            x += run;
        }
    }
    return data;
}

struct Converted {
    TempDir dir;
    Conversion conversion;
    std::vector<PdfPage> pages;
};

std::unique_ptr<Converted> convert(const Bytes& urf) {
    auto c = std::make_unique<Converted>();
    writeFile(c->dir.file("in.urf"), urf);
    c->conversion = convertInProcess(c->dir.file("in.urf"), c->dir.file("out.pdf"));
    if (c->conversion.result == 0) {
        c->pages = readPdf(c->dir.file("out.pdf"));
    }
    return c;
}

struct PageSizeCase {
    uint32_t width, height, resolution;
    uint8_t bpp;
    const char* mediaBox;
    const char* content;
    const char* colorSpace;
};

class PageSize : public testing::TestWithParam<PageSizeCase> {};

TEST_P(PageSize, MediaBoxAndContentUseSixDecimalPoints) {
    const PageSizeCase& p = GetParam();
    // A page of height 0 still has one line group.
    auto c =
        convert(urfFile({{p.bpp, 1, p.width, p.height, p.resolution, whiteLines(std::max(p.height, 1u))}}));
    ASSERT_EQ(c->conversion.result, 0) << c->conversion.stderrText;
    ASSERT_EQ(c->pages.size(), 1u);
    const PdfPage& page = c->pages[0];
    EXPECT_EQ(page.mediaBox, p.mediaBox);
    EXPECT_EQ(page.content, p.content);
    EXPECT_EQ(page.xobjects, "/I");
    EXPECT_EQ(page.colorSpace, p.colorSpace);
    EXPECT_EQ(page.bitsPerComponent, 8);
    EXPECT_EQ(page.filter, "/FlateDecode");
    EXPECT_FALSE(page.hasDecodeParms);
    EXPECT_EQ(page.image.width, p.width);
    EXPECT_EQ(page.image.height, p.height);
    EXPECT_EQ(page.image.pixels, Bytes(size_t{p.width} * p.height * (p.bpp / 8), 0xFF));
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, PageSize,
    testing::Values(PageSizeCase{2550, 3300, 300, 24, "[ 0.000000 0.000000 612.000000 792.000000 ]",
                                 "612.000000 0 0 792.000000 0 0 cm\n/I Do\n", "/DeviceRGB"},
                    // Not an integer division: A4 at 300 dpi.
                    PageSizeCase{2480, 3508, 300, 8, "[ 0.000000 0.000000 595.200000 841.920000 ]",
                                 "595.200000 0 0 841.920000 0 0 cm\n/I Do\n", "/DeviceGray"},
                    PageSizeCase{3, 0, 72, 8, "[ 0.000000 0.000000 3.000000 0.000000 ]",
                                 "3.000000 0 0 0.000000 0 0 cm\n/I Do\n", "/DeviceGray"}));

TEST(PdfAssembly, PageOfHeightZeroHoldsTheCompressionOfNothing) {
    auto c = convert(urfFile({{8, 1, 5, 0, 300, whiteLines(1)}}));
    ASSERT_EQ(c->conversion.result, 0) << c->conversion.stderrText;
    Pl_Buffer sink("sink");
    Pl_Flate flate("flate", &sink, Pl_Flate::a_deflate);
    flate.finish();
    auto empty = sink.getBufferSharedPointer();
    EXPECT_EQ(c->pages.at(0).rawImageData, Bytes(empty->getBuffer(), empty->getBuffer() + empty->getSize()));
}

// Lines are compressed as they are decoded, in several pieces on a worker thread: the bytes must be
// exactly those of compressing the whole raster in one pass.
TEST(PdfAssembly, StreamedCompressionEqualsOnePass) {
    const uint32_t width = 700, height = 500;
    auto c = convert(urfFile({{24, 1, width, height, 300, noisyLines(width, height, 3, 7)},
                              {8, 1, width, height, 300, noisyLines(width, height, 1, 8)}}));
    ASSERT_EQ(c->conversion.result, 0) << c->conversion.stderrText;
    ASSERT_EQ(c->pages.size(), 2u);
    for (const PdfPage& page : c->pages) {
        QPDF pdf;
        pdf.emptyPDF();
        auto raster = std::make_shared<Buffer>(page.image.pixels.size());
        std::copy(page.image.pixels.begin(), page.image.pixels.end(), raster->getBuffer());
        QPDFObjectHandle image =
            makeImage(pdf, raster, width, height, page.image.bpp == 8 ? COLORSPACE_GRAY : COLORSPACE_RGB, 8);
        auto onePass = image.getRawStreamData();
        EXPECT_EQ(page.rawImageData, Bytes(onePass->getBuffer(), onePass->getBuffer() + onePass->getSize()));
    }
}

TEST(PdfAssembly, PagesKeepTheirOrderEachWithItsOwnImage) {
    auto c = convert(urfFile({{8, 1, 10, 1, 300, whiteLines(1)},
                              {24, 1, 20, 2, 300, whiteLines(2)},
                              {8, 1, 30, 3, 300, whiteLines(3)}}));
    ASSERT_EQ(c->conversion.result, 0) << c->conversion.stderrText;
    ASSERT_EQ(c->pages.size(), 3u);
    for (uint32_t i = 0; i < 3; ++i) {
        EXPECT_EQ(c->pages[i].image.width, 10 * (i + 1));
        EXPECT_EQ(c->pages[i].xobjects, "/I");
    }
    QPDF pdf;
    pdf.processFile(c->dir.file("out.pdf").c_str());
    auto pages = pdf.getAllPages();
    EXPECT_NE(pages[0].getKey("/Resources").getKey("/XObject").getKey("/I").getObjGen(),
              pages[1].getKey("/Resources").getKey("/XObject").getKey("/I").getObjGen());
}

TEST(PdfAssembly, DocumentWithoutPagesHasAnEmptyPageTree) {
    auto c = convert(urfFile({}));
    ASSERT_EQ(c->conversion.result, 0) << c->conversion.stderrText;
    QPDF pdf;
    pdf.processFile(c->dir.file("out.pdf").c_str());
    EXPECT_EQ(pdf.getRoot().getKey("/Pages").getKey("/Count").getIntValue(), 0);
    EXPECT_TRUE(pdf.getRoot().getKey("/Pages").getKey("/Kids").getArrayAsVector().empty());
}

TEST(PdfAssembly, MakeImageRefusesAnUnknownColourSpace) {
    QPDF pdf;
    pdf.emptyPDF();
    auto raster = std::make_shared<Buffer>(4);
    EXPECT_FALSE(makeImage(pdf, raster, 1, 1, static_cast<ColorSpace>(3), 8).isInitialized());
    QPDFObjectHandle cmyk = makeImage(pdf, raster, 1, 1, COLORSPACE_CMYK, 8);
    EXPECT_EQ(cmyk.getDict().getKey("/ColorSpace").getName(), "/DeviceCMYK");
}

TEST(PdfOutput, UnwritableFolderFailsAndLeavesNoFile) {
    TempDir dir;
    writeFile(dir.file("in.urf"), urfFile({{8, 1, 4, 1, 300, whiteLines(1)}}));
    Conversion conversion = convertInProcess(dir.file("in.urf"), dir.file("missing/out.pdf"));
    EXPECT_EQ(conversion.result, 1);
    EXPECT_NE(conversion.stderrText.find("CRIT: (urftopdf) die(Unable to write PDF file) [No such file"),
              std::string::npos)
        << conversion.stderrText;
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"in.urf"});
}

TEST(PdfOutput, FailedConversionLeavesAnExistingFileAsItWas) {
    TempDir dir;
    writeFile(dir.file("in.urf"), urfFile({{8, 1, 4, 2, 300, whiteLines(1)}}));  // one line short
    writeFile(dir.file("out.pdf"), {'o', 'l', 'd'});
    EXPECT_EQ(convertInProcess(dir.file("in.urf"), dir.file("out.pdf")).result, 1);
    EXPECT_EQ(readFile(dir.file("out.pdf")), (Bytes{'o', 'l', 'd'}));
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"in.urf", "out.pdf"}));
}

TEST(PdfOutput, ReplacesAnExistingFileWholeWithTheUsualPermissions) {
    TempDir dir;
    writeFile(dir.file("in.urf"), urfFile({{8, 1, 4, 1, 300, whiteLines(1)}}));
    writeFile(dir.file("out.pdf"), {'o', 'l', 'd'});
    mode_t mask = ::umask(022);
    Conversion conversion = convertInProcess(dir.file("in.urf"), dir.file("out.pdf"));
    ::umask(mask);
    ASSERT_EQ(conversion.result, 0) << conversion.stderrText;
    EXPECT_EQ(readPdf(dir.file("out.pdf")).size(), 1u);
    struct stat st {};
    ASSERT_EQ(::stat(dir.file("out.pdf").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"in.urf", "out.pdf"}));
}

}  // namespace
}  // namespace tavrin::test
