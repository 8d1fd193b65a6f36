// The print job: format recognition, URF page count, file names, and writing a job as a PDF file
// (URF conversion, page ranges, the gray filter, failures, files in shared folders).
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/files/SafeFile.h"
#include "platform/pdf/PdfDocument.h"
#include "tavrinDaemon/IppAttribute.h"
#include "tavrinDaemon/IppJob.h"
#include "tests/support/TestDocuments.h"

namespace tavrin {
namespace {

namespace fs = std::filesystem;

std::vector<std::uint8_t> bytesOf(const std::string& text) {
    return {text.begin(), text.end()};
}

using test::urfHeader;
using test::whiteUrfPage;

std::shared_ptr<IppAttribute> range(std::int64_t lower, std::int64_t upper) {
    auto attribute = std::make_shared<IppAttribute>();
    attribute->setAttrTag(0x33);
    attribute->setAttrName("page-ranges");
    attribute->setValueType(IppAttribute::kRange);
    attribute->setAttrLowerIntValue(lower);
    attribute->setAttrUpperIntValue(upper);
    return attribute;
}

class IppJobTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        char folder[] = "/tmp/tavrin-jobdocs-XXXXXX";
        ASSERT_NE(mkdtemp(folder), nullptr);
        documents_ = folder;
        ASSERT_TRUE(test::makePdf(documents_ + "/five.pdf", 5));
        ASSERT_TRUE(test::makeUrf(documents_ + "/three.urf", 3));
        IppJob::setResourcesDirectory(TAVRIN_SOURCE_DIR "/packaging/resources");
    }
    static void TearDownTestSuite() { fs::remove_all(documents_); }

    void SetUp() override {
        char folder[] = "/tmp/tavrin-job-XXXXXX";
        ASSERT_NE(mkdtemp(folder), nullptr);
        folder_ = folder;
    }
    void TearDown() override { fs::remove_all(folder_); }

    static std::vector<std::uint8_t> document(const std::string& name) {
        return bytesOf(platform::SafeFile::readContents(documents_ + "/" + name).value());
    }

    static inline std::string documents_;
    std::string folder_;
};

TEST_F(IppJobTest, FormatAndSheetsComeFromTheFirstBytes) {
    struct Case {
        std::string bytes;
        const char* format;
        std::optional<std::int64_t> sheets;
    };
    const Case cases[] = {
        {std::string("UNIRAST\0\0\0\0\x03", 12), "unirast", 3},
        {std::string("UNIRAST\0\x01\x02\x03\x04 and more", 21), "unirast", 0x01020304},
        {std::string("UNIRAST\0\0\0\0", 11), "unirast", std::nullopt},  // too short for a count
        {"UNIRAS", "pdf", std::nullopt},
        {"unirast and more", "pdf", std::nullopt},
        {"%PDF-1.4", "pdf", std::nullopt},
        {"%!PS-Adobe-3.0", "pdf", std::nullopt},
        {"", "pdf", std::nullopt},
    };
    for (const auto& c : cases) {
        IppJob job(bytesOf(c.bytes), "http://host:1/printers", nullptr, false);
        EXPECT_EQ(job.dataFormat(), c.format) << c.bytes;
        EXPECT_EQ(job.sheets(), c.sheets) << c.bytes;
    }
}

TEST_F(IppJobTest, SanitizedFileNames) {
    struct Case {
        std::optional<std::string> name;
        std::optional<std::string> safe;
    };
    const Case cases[] = {
        {"Report 2024_final-v2", "Report 2024_final-v2"},
        {"a.b/c\\d(e)f:g*h?", "abcdefgh"},
        {"../../etc/passwd", "etcpasswd"},
        {"\xc3\xa9t\xc3\xa9", "t"},  // letters outside ASCII go
        {"\xe6\x97\xa5\xe6\x9c\xac", ""},
        {std::string("a\0b", 3), "ab"},
        {std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(IppJob::sanitizeFileNameString(c.name), c.safe) << c.name.value_or("(null)");
    }
}

// A range only visits pages the document has; one that selects none (reversed, past the end, from
// below 1 to below 1) fails with a client error naming the range, and writes nothing: an empty PDF
// saved or printed would tell the user that all went well.
TEST_F(IppJobTest, PageRangesVisitOnlyPagesThatExist) {
    struct Case {
        std::int64_t lower, upper;
        std::vector<int> pages;
    };
    const Case cases[] = {
        {2, 3, {2, 3}},
        {1, 1, {1}},
        {0, 2, {1, 2}},    // from 0
        {4, 100, {4, 5}},  // past the end
        {1, 4294967295, {1, 2, 3, 4, 5}},
        {-2147483648, 2, {1, 2}},
        {3, 2, {}},  // reversed
        {3, 1, {}},
        {6, 9, {}},
        {10, 20, {}},
        {0, 0, {}},
        {-2147483648, 0, {}},
        {4294967295, 4294967295, {}},
    };
    for (const auto& c : cases) {
        IppJob job(document("five.pdf"), "", range(c.lower, c.upper), false);
        const std::string out = folder_ + "/range.pdf";
        fs::remove(out);
        const auto written = job.writePdfToFilename(out);
        if (c.pages.empty()) {
            EXPECT_FALSE(written) << c.lower << "-" << c.upper;
            EXPECT_EQ(job.statusCode(), IppJob::kStatusAttributesNotSupported);
            EXPECT_EQ(job.statusMessage(), "The page range " + std::to_string(c.lower) + "-" +
                                               std::to_string(c.upper) +
                                               " selects no page of the 5-page document");
            EXPECT_FALSE(fs::exists(out));
            continue;
        }
        ASSERT_TRUE(written) << c.lower << "-" << c.upper;
        EXPECT_EQ(*written, static_cast<std::int64_t>(c.pages.size()));
        EXPECT_EQ(test::pdfPageCount(out), static_cast<int>(c.pages.size()));
        const std::string text = test::pdfText(out);
        size_t at = 0;
        for (int page : c.pages) {
            const auto found = text.find("Page " + std::to_string(page), at);
            ASSERT_NE(found, std::string::npos) << c.lower << "-" << c.upper << ": page " << page;
            at = found;
        }
        EXPECT_TRUE(job.succeeded());
    }
}

TEST_F(IppJobTest, PdfWithoutRangeIsWrittenWhole) {
    IppJob job(document("five.pdf"), "", nullptr, false);
    const std::string out = folder_ + "/whole.pdf";
    ASSERT_TRUE(job.writeJobDataToFilename(out));
    EXPECT_EQ(test::pdfPageCount(out), 5);
    EXPECT_FALSE(test::pdfIsGray(out));
}

TEST_F(IppJobTest, UrfIsConvertedWholeAndItsRasterFileRemoved) {
    // The page range does not apply to URF documents.
    IppJob job(document("three.urf"), "", range(2, 2), false);
    EXPECT_EQ(job.sheets(), 3);
    const std::string out = folder_ + "/job.pdf";
    ASSERT_TRUE(job.writeJobDataToFilename(out));
    EXPECT_EQ(test::pdfPageCount(out), 3);
    EXPECT_FALSE(fs::exists(out + "-urf"));
    EXPECT_EQ(job.jobData().substr(0, 5), "%PDF-");  // the job now holds the converted document
    EXPECT_EQ(std::vector<std::string>{"job.pdf"}, [&] {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder_)) {
            names.push_back(entry.path().filename().string());
        }
        return names;
    }());
}

TEST_F(IppJobTest, GrayscaleRendersBothKindsInGray) {
    for (const char* name : {"five.pdf", "three.urf"}) {
        IppJob job(document(name), "", nullptr, true);
        const std::string out = folder_ + "/gray.pdf";
        ASSERT_TRUE(job.writeJobDataToFilename(out)) << name;
        EXPECT_TRUE(test::pdfIsGray(out)) << name;
    }
}

TEST_F(IppJobTest, WithoutTheGrayToneResourceTheColoursStay) {
    IppJob::setResourcesDirectory(folder_);  // holds no filter
    IppJob job(document("five.pdf"), "", nullptr, true);
    const std::string out = folder_ + "/colour.pdf";
    const bool written = job.writeJobDataToFilename(out);
    IppJob::setResourcesDirectory(TAVRIN_SOURCE_DIR "/packaging/resources");
    ASSERT_TRUE(written);
    EXPECT_FALSE(test::pdfIsGray(out));
}

// A PDF of more pages than TAVRIN_MAX_PDF_PAGES is refused before its pages are read, with the
// status a limit answers and a message naming the limit; nothing is written.
TEST_F(IppJobTest, PdfWithMorePagesThanTheLimitIsRefused) {
    const std::string out = folder_ + "/limited.pdf";
    ::setenv("TAVRIN_MAX_PDF_PAGES", "4", 1);
    IppJob refused(document("five.pdf"), "", range(1, 1), false);
    EXPECT_FALSE(refused.writeJobDataToFilename(out));
    ::setenv("TAVRIN_MAX_PDF_PAGES", "5", 1);
    IppJob accepted(document("five.pdf"), "", nullptr, false);
    EXPECT_TRUE(accepted.writeJobDataToFilename(folder_ + "/five.pdf"));
    ::unsetenv("TAVRIN_MAX_PDF_PAGES");
    EXPECT_EQ(refused.statusCode(), IppJob::kStatusRequestEntityTooLarge);
    EXPECT_NE(refused.statusMessage().find("TAVRIN_MAX_PDF_PAGES"), std::string::npos)
        << refused.statusMessage();
    EXPECT_FALSE(fs::exists(out));
    EXPECT_TRUE(accepted.succeeded());
}

// The gray filter's renderer is killed once it runs past TAVRIN_GRAY_FILTER_SECONDS, and the job fails
// with the status a limit answers. A renderer that never ends stands in for a document that keeps
// Ghostscript busy for minutes.
TEST_F(IppJobTest, GrayFilterPastItsTimeLimitIsKilledAndFailsTheJob) {
    const std::string bin = folder_ + "/bin";
    fs::create_directories(bin);
    const std::string pidFile = folder_ + "/renderer.pid";
    std::ofstream(bin + "/gs") << "#!/bin/sh\necho $$ > '" << pidFile << "'\nexec sleep 600\n";
    fs::permissions(bin + "/gs", fs::perms(0755));
    const std::string path = ::getenv("PATH");
    ::setenv("PATH", (bin + ":" + path).c_str(), 1);
    ::setenv("TAVRIN_GRAY_FILTER_SECONDS", "1", 1);
    IppJob job(document("five.pdf"), "", nullptr, true);
    const std::string out = folder_ + "/gray.pdf";
    const bool written = job.writeJobDataToFilename(out);
    ::setenv("PATH", path.c_str(), 1);
    ::unsetenv("TAVRIN_GRAY_FILTER_SECONDS");
    EXPECT_FALSE(written);
    EXPECT_EQ(job.statusCode(), IppJob::kStatusRequestEntityTooLarge);
    EXPECT_NE(job.statusMessage().find("TAVRIN_GRAY_FILTER_SECONDS"), std::string::npos)
        << job.statusMessage();
    EXPECT_FALSE(fs::exists(out));
    const auto pid = platform::SafeFile::readContents(pidFile);
    ASSERT_TRUE(pid);
    EXPECT_NE(::kill(std::stoi(*pid), 0), 0) << "the renderer still runs";
    // Nothing of the filter's own stays beside the output.
    for (const auto& entry : fs::directory_iterator(folder_)) {
        EXPECT_FALSE(entry.path().filename().string().starts_with(".tavrin")) << entry.path();
    }
}

TEST_F(IppJobTest, UnreadableDocumentsFailTheJobAndWriteNothing) {
    const auto urf = document("three.urf");
    const std::string truncatedUrf(urf.begin(), urf.begin() + static_cast<std::ptrdiff_t>(urf.size() / 2));
    std::string randomBytes(8192, '\0');
    for (size_t i = 0; i < randomBytes.size(); ++i) {
        randomBytes[i] = static_cast<char>((i * 2654435761u) >> 13);
    }
    struct Case {
        std::string bytes;
        std::shared_ptr<IppAttribute> pageRange;
    };
    const Case cases[] = {
        {truncatedUrf, nullptr},    {std::string("UNIRAST\0", 8), nullptr},  {randomBytes, nullptr},
        {randomBytes, range(1, 2)}, {"%!PS-Adobe-3.0\nshowpage\n", nullptr}, {"", nullptr},
    };
    for (const auto& c : cases) {
        IppJob job(bytesOf(c.bytes), "", c.pageRange, false);
        const std::string out = folder_ + "/bad.pdf";
        EXPECT_FALSE(job.writeJobDataToFilename(out)) << c.bytes.size();
        EXPECT_EQ(job.statusCode(), IppJob::kStatusDocumentFormatError) << c.bytes.size();
        EXPECT_FALSE(fs::exists(out)) << c.bytes.size();
        EXPECT_FALSE(fs::exists(out + "-urf")) << c.bytes.size();
    }
}

TEST_F(IppJobTest, JobFilesInSharedFoldersDoNotFollowLinks) {
    const std::string victim = folder_ + "/victim";
    std::ofstream(victim) << "precious";
    for (const char* name : {"five.pdf", "three.urf"}) {
        const std::string out = folder_ + "/linked.pdf";
        fs::remove(out);
        fs::remove(out + "-urf");
        fs::create_symlink(victim, out);
        fs::create_symlink(victim, out + "-urf");
        IppJob job(document(name), "", nullptr, false);
        ASSERT_TRUE(job.writeJobDataToFilename(out)) << name;
        EXPECT_FALSE(fs::is_symlink(out)) << name;
        EXPECT_GT(test::pdfPageCount(out), 0) << name;
        EXPECT_EQ(platform::SafeFile::readContents(victim), "precious") << name;
    }
}

// A job that yields no page fails as the client's error and writes nothing.
TEST_F(IppJobTest, DocumentsWithoutPagesFailAndWriteNothing) {
    const std::string empty = folder_ + "/empty.pdf";
    ASSERT_TRUE(platform::PdfDocument::empty()->writeToFile(empty));
    struct Case {
        std::string bytes;
        std::string message;
    };
    const Case cases[] = {
        {urfHeader(0), "The URF document has no pages"},
        // Pages 0 rows high, each with the one line group it still codes.
        {urfHeader(2) + whiteUrfPage(8, 0) + std::string("\0\x80", 2) + whiteUrfPage(4, 0) +
             std::string("\0\x80", 2),
         "The URF document has no pages"},
        {platform::SafeFile::readContents(empty).value(), "The document has no pages"},
    };
    for (const auto& c : cases) {
        IppJob job(bytesOf(c.bytes), "", nullptr, false);
        const std::string out = folder_ + "/none.pdf";
        EXPECT_FALSE(job.writeJobDataToFilename(out)) << c.message;
        EXPECT_EQ(job.statusCode(), IppJob::kStatusDocumentFormatError) << c.message;
        EXPECT_EQ(job.statusMessage(), c.message);
        EXPECT_FALSE(fs::exists(out)) << c.message;
        EXPECT_FALSE(fs::exists(out + "-urf")) << c.message;
    }
}

// The pixel total of a URF job is checked from all its page headers before any page is decoded: here
// the first page could not be decoded (an unknown colour space), yet the job is refused as too large
// for its second page, which a page-by-page check would never reach.
TEST_F(IppJobTest, UrfJobTotalIsCheckedFromAllHeadersFirst) {
    ::setenv("TAVRIN_URF_MAX_JOB_PIXELS", "1000000", 1);
    const std::string urf = urfHeader(2) + whiteUrfPage(800, 800, 7) + whiteUrfPage(800, 800);
    IppJob job(bytesOf(urf), "", nullptr, false);
    const std::string out = folder_ + "/big.pdf";
    EXPECT_FALSE(job.writeJobDataToFilename(out));
    ::unsetenv("TAVRIN_URF_MAX_JOB_PIXELS");
    EXPECT_EQ(job.statusCode(), IppJob::kStatusRequestEntityTooLarge) << job.statusMessage();
    EXPECT_EQ(job.statusMessage(),
              "The URF document is too large: Job too large, the limit is 1000000 pixels in all pages");
    EXPECT_FALSE(fs::exists(out));
    EXPECT_FALSE(fs::exists(out + "-urf"));
}

// The folder a job is written into removed while its URF document is converted: the server failed,
// not the document.
TEST_F(IppJobTest, FolderRemovedDuringConversionIsAServerError) {
    std::string urf = urfHeader(12);
    for (int page = 0; page < 12; ++page) {
        urf += whiteUrfPage(9000, 9000);
    }
    const std::string folder = folder_ + "/saved";
    fs::create_directories(folder);
    IppJob job(bytesOf(urf), "", nullptr, false);
    std::thread remover([&] {
        for (int i = 0; i < 400 && !fs::exists(folder + "/job.pdf-urf"); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        fs::remove_all(folder);
    });
    EXPECT_FALSE(job.writeJobDataToFilename(folder + "/job.pdf"));
    remover.join();
    EXPECT_EQ(job.statusCode(), IppJob::kStatusDeviceError) << job.statusMessage();
}

TEST_F(IppJobTest, MissingFolderFailsTheJob) {
    for (const char* name : {"five.pdf", "three.urf"}) {
        IppJob job(document(name), "", nullptr, false);
        EXPECT_FALSE(job.writeJobDataToFilename(folder_ + "/missing/job.pdf")) << name;
        EXPECT_EQ(job.statusCode(), IppJob::kStatusDeviceError) << name;
    }
}

}  // namespace
}  // namespace tavrin
