// The PDF the converter writes: page sizes, content streams, image objects, and how the file is
// written (whole or not at all).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <qpdf/QPDF.hh>
#include <random>
#include <thread>

#include "tests/urftopdf/UrfFixture.h"
#include "urftopdf/UrfConverter.h"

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
    if (c->conversion.result.converted()) {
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
    auto c = convert(urfFile({{p.bpp, 1, p.width, p.height, p.resolution, whiteLines(p.height)}}));
    ASSERT_EQ(c->conversion.result.status, UrfStatus::kConverted) << c->conversion.stderrText;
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
                                 "595.200000 0 0 841.920000 0 0 cm\n/I Do\n", "/DeviceGray"}));

// Inflates a whole zlib stream as one piece; zlib checks its Adler-32 trailer on the way.
std::optional<Bytes> inflateWhole(const Bytes& stream, size_t expected) {
    Bytes out(expected + 1);
    uLongf size = static_cast<uLongf>(out.size());
    if (::uncompress(out.data(), &size, stream.data(), static_cast<uLong>(stream.size())) != Z_OK) {
        return std::nullopt;
    }
    out.resize(size);
    return out;
}

// One deflate pass over the whole raster at zlib's default level.
Bytes onePass(const Bytes& raster) {
    Bytes out(::compressBound(static_cast<uLong>(raster.size())));
    uLongf size = static_cast<uLongf>(out.size());
    EXPECT_EQ(::compress2(out.data(), &size, raster.data(), static_cast<uLong>(raster.size()),
                          Z_DEFAULT_COMPRESSION),
              Z_OK);
    out.resize(size);
    return out;
}

// A page 0 rows high has nothing to show: it gives no page, not a page of height 0, and a document of
// such pages alone gives a document without pages, as one of 0 pages does.
TEST(PdfAssembly, PagesOfHeightZeroGiveNoPage) {
    auto alone = convert(urfFile({{8, 1, 5, 0, 300, whiteLines(1)}, {24, 1, 3, 0, 72, whiteLines(1)}}));
    ASSERT_EQ(alone->conversion.result.status, UrfStatus::kConverted) << alone->conversion.stderrText;
    EXPECT_TRUE(alone->pages.empty());

    auto between = convert(urfFile({{8, 1, 4, 2, 300, whiteLines(2)},
                                    {8, 1, 5, 0, 300, whiteLines(1)},
                                    {24, 1, 2, 1, 72, whiteLines(1)}}));
    ASSERT_EQ(between->conversion.result.status, UrfStatus::kConverted) << between->conversion.stderrText;
    ASSERT_EQ(between->pages.size(), 2u);
    EXPECT_EQ(between->pages[0].mediaBox, "[ 0.000000 0.000000 0.960000 0.480000 ]");
    EXPECT_EQ(between->pages[1].mediaBox, "[ 0.000000 0.000000 2.000000 1.000000 ]");
}

// One line of noise repeated over the page: deflate finds each line in the one before, also across
// the compression's blocks when each block starts from the previous one's last 32 KiB.
Bytes repeatedLines(uint32_t width, uint32_t height, int pixelBytes, unsigned seed) {
    Bytes line = noisyLines(width, 1, pixelBytes, seed);
    Bytes data;
    for (uint32_t left = height; left > 0; left -= std::min(left, 256u)) {
        line[0] = static_cast<uint8_t>(std::min(left, 256u) - 1);
        data.insert(data.end(), line.begin(), line.end());
    }
    return data;
}

// A conversion in-process on a pool of its own.
std::vector<PdfPage> convertOnPool(const std::string& urf, const std::string& pdf, unsigned threads,
                                   UrfStatus* status) {
    *status = convertInProcess(urf, pdf, UrfLimits(), threads).result.status;
    return *status == UrfStatus::kConverted ? readPdf(pdf) : std::vector<PdfPage>{};
}

// Pages are compressed in blocks on the thread pool: the streams are the same bytes on one thread and
// on eight, each inflates whole (Adler-32 checked) to exactly the page's pixels, qpdf finds the file
// sound, and the streams are hardly larger than one deflate pass. Pages of many blocks, lines longer
// than a block, and a page of one line.
TEST(ParallelCompression, SameStreamsOnOneAndEightThreadsThatInflateWholeToThePixels) {
    TempDir dir;
    const Bytes urf = urfFile({{24, 1, 700, 500, 300, noisyLines(700, 500, 3, 7)},
                               {8, 1, 1500, 900, 300, repeatedLines(1500, 900, 1, 8)},
                               {24, 1, 1500, 700, 300, repeatedLines(1500, 700, 3, 9)},
                               {24, 1, 100000, 3, 300, noisyLines(100000, 3, 3, 10)},
                               {8, 1, 9, 1, 300, noisyLines(9, 1, 1, 11)}});
    writeFile(dir.file("in.urf"), urf);
    const auto reference = referenceDecode(urf);
    ASSERT_TRUE(reference.has_value());

    UrfStatus status{};
    const auto one = convertOnPool(dir.file("in.urf"), dir.file("one.pdf"), 1, &status);
    ASSERT_EQ(status, UrfStatus::kConverted);
    const auto eight = convertOnPool(dir.file("in.urf"), dir.file("eight.pdf"), 8, &status);
    ASSERT_EQ(status, UrfStatus::kConverted);
    ASSERT_EQ(one.size(), reference->size());
    ASSERT_EQ(eight.size(), reference->size());
    for (const char* name : {"one.pdf", "eight.pdf"}) {
        ProgramRun check = runProgram({"qpdf", "--check", dir.file(name)});
        EXPECT_EQ(check.exitStatus, 0) << name << check.stdoutText << check.stderrText;
    }
    for (size_t i = 0; i < one.size(); ++i) {
        const Bytes& pixels = (*reference)[i].pixels;
        EXPECT_EQ(one[i].rawImageData, eight[i].rawImageData) << "page " << i;
        EXPECT_EQ(inflateWhole(eight[i].rawImageData, pixels.size()), pixels) << "page " << i;
        EXPECT_LE(eight[i].rawImageData.size(), onePass(pixels).size() * 102 / 100 + 16) << "page " << i;
    }
}

// A failure inside a page of many blocks ends the conversion as before: a bad document, nothing written,
// and the blocks in flight are awaited before the conversion returns (the pool then ends at once).
TEST(ParallelCompression, FailureInsideAPageWritesNothing) {
    TempDir dir;
    Bytes urf = urfFile({{24, 1, 700, 500, 300, noisyLines(700, 500, 3, 7)}});
    urf.resize(urf.size() - 1000);
    writeFile(dir.file("in.urf"), urf);
    UrfStatus status{};
    EXPECT_TRUE(convertOnPool(dir.file("in.urf"), dir.file("out.pdf"), 8, &status).empty());
    EXPECT_EQ(status, UrfStatus::kBadDocument);
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"in.urf"});
}

TEST(PdfAssembly, PagesKeepTheirOrderEachWithItsOwnImage) {
    auto c = convert(urfFile({{8, 1, 10, 1, 300, whiteLines(1)},
                              {24, 1, 20, 2, 300, whiteLines(2)},
                              {8, 1, 30, 3, 300, whiteLines(3)}}));
    ASSERT_EQ(c->conversion.result.status, UrfStatus::kConverted) << c->conversion.stderrText;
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
    ASSERT_EQ(c->conversion.result.status, UrfStatus::kConverted) << c->conversion.stderrText;
    QPDF pdf;
    pdf.processFile(c->dir.file("out.pdf").c_str());
    EXPECT_EQ(pdf.getRoot().getKey("/Pages").getKey("/Count").getIntValue(), 0);
    EXPECT_TRUE(pdf.getRoot().getKey("/Pages").getKey("/Kids").getArrayAsVector().empty());
}

// A folder that fails the output is told apart from a document that cannot be read.
TEST(PdfOutput, UnwritableFolderFailsAndLeavesNoFile) {
    TempDir dir;
    writeFile(dir.file("in.urf"), urfFile({{8, 1, 4, 1, 300, whiteLines(1)}}));
    Conversion conversion = convertInProcess(dir.file("in.urf"), dir.file("missing/out.pdf"));
    EXPECT_EQ(conversion.result.status, UrfStatus::kOutputFailed);
    EXPECT_EQ(conversion.result.message, "Unable to write PDF file");
    EXPECT_EQ(conversion.result.reason, "No such file or directory");
    EXPECT_NE(conversion.stderrText.find("CRIT: (urftopdf) die(Unable to write PDF file) [No such file"),
              std::string::npos)
        << conversion.stderrText;
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"in.urf"});
}

// The document is read through a descriptor that closes on exec: a program started while a
// conversion runs (another job's gray filter) never holds the job's document.
TEST(PdfOutput, TheDocumentIsReadThroughADescriptorClosedOnExec) {
    TempDir dir;
    const std::string fifo = dir.file("in.urf");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::thread conversion([&] { UrfConverter().convert(fifo, dir.file("out.pdf")); });
    const int writer = ::open(fifo.c_str(), O_WRONLY | O_CLOEXEC);  // once the converter opens it
    ASSERT_GE(writer, 0);
    // The writer's open returns as the reader's begins; its descriptor shows up a moment later,
    // and stays until the header is written.
    std::optional<bool> closesOnExec;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!closesOnExec && std::chrono::steady_clock::now() < deadline) {
        for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
            std::error_code error;
            const auto target = std::filesystem::read_symlink(entry.path(), error);
            if (error || target != fifo || entry.path().filename() == std::to_string(writer)) {
                continue;
            }
            std::ifstream info("/proc/self/fdinfo/" + entry.path().filename().string());
            std::string key, flags;
            while (info >> key >> flags && key != "flags:") {
            }
            closesOnExec = (std::stoul(flags, nullptr, 8) & O_CLOEXEC) != 0;
        }
        if (!closesOnExec) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    ASSERT_EQ(::write(writer, "UNIRAS", 6), 6);  // a bad header ends the conversion
    ::close(writer);
    conversion.join();
    ASSERT_TRUE(closesOnExec.has_value());
    EXPECT_TRUE(*closesOnExec);
}

TEST(PdfOutput, FailedConversionLeavesAnExistingFileAsItWas) {
    TempDir dir;
    writeFile(dir.file("in.urf"), urfFile({{8, 1, 4, 2, 300, whiteLines(1)}}));  // one line short
    writeFile(dir.file("out.pdf"), {'o', 'l', 'd'});
    EXPECT_EQ(convertInProcess(dir.file("in.urf"), dir.file("out.pdf")).result.status,
              UrfStatus::kBadDocument);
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
    ASSERT_EQ(conversion.result.status, UrfStatus::kConverted) << conversion.stderrText;
    EXPECT_EQ(readPdf(dir.file("out.pdf")).size(), 1u);
    struct stat st {};
    ASSERT_EQ(::stat(dir.file("out.pdf").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"in.urf", "out.pdf"}));
}

}  // namespace
}  // namespace tavrin::test
