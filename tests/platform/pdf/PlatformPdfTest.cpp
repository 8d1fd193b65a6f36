// The PDF layer: documents on QPDF, the gray filter through Ghostscript, and safe job files.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "platform/files/SafeFile.h"
#include "platform/pdf/PdfDocument.h"
#include "platform/pdf/PdfFilter.h"
#include "tests/support/TestDocuments.h"

namespace tavrin {
namespace {

using platform::PdfDocument;
using platform::PdfFilter;
using platform::SafeFile;
namespace fs = std::filesystem;

// Path of the filter description shipped with the package; TAVRIN_SOURCE_DIR is a string literal
// joined with this suffix at compile time.
const std::string kGrayTone = TAVRIN_SOURCE_DIR "/packaging/resources/Gray Tone.qfilter";

class PlatformPdfTest : public ::testing::Test {
protected:
    // mkdtemp replaces the XXXXXX of the buffer in place, so folder_ takes the created name; each
    // test gets a fresh folder holding a five-page PDF, and TearDown removes it with all it holds.
    void SetUp() override {
        char folder[] = "/tmp/tavrin-pdf-XXXXXX";
        ASSERT_NE(mkdtemp(folder), nullptr);
        folder_ = folder;
        five_ = folder_ + "/five.pdf";
        ASSERT_TRUE(test::makePdf(five_, 5));
    }
    void TearDown() override { fs::remove_all(folder_); }

    // A missing or unreadable file reads as the empty string, so a failed read shows up as wrong
    // content in the comparisons.
    std::string read(const std::string& path) { return SafeFile::readContents(path).value_or(""); }

    std::string folder_;
    std::string five_;
};

// Page indices are zero-based: 3 and 1 take the fourth and second pages, so the written text must
// show Page 4 before Page 2. Indices outside 0..4 and appending a document to itself are refused
// and leave the count at 2.
TEST_F(PlatformPdfTest, OpensCountsAndCopiesPagesInOrder) {
    auto source = PdfDocument::initWithData(std::make_shared<const std::string>(read(five_)));
    ASSERT_NE(source, nullptr);
    EXPECT_EQ(source->pageCount(), 5);
    auto pages = PdfDocument::empty();
    EXPECT_EQ(pages->pageCount(), 0);
    EXPECT_TRUE(pages->appendPage(source, 3));
    EXPECT_TRUE(pages->appendPage(source, 1));
    for (int64_t missing : {-1, 5, 1000}) {
        EXPECT_FALSE(pages->appendPage(source, missing)) << missing;
    }
    EXPECT_FALSE(pages->appendPage(pages, 0));
    EXPECT_EQ(pages->pageCount(), 2);
    source.reset();  // the new document keeps what it copied from alive
    const std::string out = folder_ + "/out.pdf";
    ASSERT_TRUE(pages->writeToFile(out));
    EXPECT_EQ(test::pdfPageCount(out), 2);
    const std::string text = test::pdfText(out);
    const auto four = text.find("Page 4"), two = text.find("Page 2");
    ASSERT_NE(four, std::string::npos) << text;
    ASSERT_NE(two, std::string::npos) << text;
    EXPECT_LT(four, two);
    EXPECT_EQ(PdfDocument::initWithFile(out)->pageCount(), 2);
}

// A document opened from data and written without any change must come out byte for byte as it
// went in.
TEST_F(PlatformPdfTest, UnchangedDocumentIsWrittenAsReceived) {
    const std::string bytes = read(five_);
    auto document = PdfDocument::initWithData(std::make_shared<const std::string>(bytes));
    ASSERT_NE(document, nullptr);
    const std::string out = folder_ + "/same.pdf";
    ASSERT_TRUE(document->writeToFile(out));
    EXPECT_EQ(read(out), bytes);
}

TEST_F(PlatformPdfTest, DataThatIsNoPdfGivesNoDocument) {
    // Empty data, PostScript text, 4096 copies of one byte and the first 300 bytes of a valid PDF
    // each give no document; so do a missing file and null data.
    const std::string cases[] = {
        "", "%!PS-Adobe-3.0\n/Helvetica findfont 12 scalefont setfont showpage\n", std::string(4096, '\x9c'),
        read(five_).substr(0, 300),  // truncated: header only
    };
    for (const auto& bytes : cases) {
        EXPECT_EQ(PdfDocument::initWithData(std::make_shared<const std::string>(bytes)), nullptr)
            << bytes.size();
    }
    EXPECT_EQ(PdfDocument::initWithFile(folder_ + "/missing.pdf"), nullptr);
    EXPECT_EQ(PdfDocument::initWithData(nullptr), nullptr);
}

TEST_F(PlatformPdfTest, GrayToneFilterRendersInGray) {
    auto filter = PdfFilter::filterWithFile(kGrayTone);
    ASSERT_NE(filter, nullptr);
    EXPECT_EQ(filter->name(), "Gray Tone");
    auto document = PdfDocument::initWithFile(five_);
    ASSERT_NE(document, nullptr);
    // The original is checked to be not gray first, so a gray result can only come from the
    // filter.
    EXPECT_FALSE(test::pdfIsGray(five_));

    const std::string gray = folder_ + "/gray%d.pdf";  // "%" stays literal in the output name
    ASSERT_TRUE(document->writeToFile(gray, filter.get()));
    EXPECT_EQ(test::pdfPageCount(gray), 5);
    bool sawPixels = false;
    // sawPixels must also be set, so the gray verdict rests on drawn content; the text check then
    // shows the fifth page's text came through the filter.
    EXPECT_TRUE(test::pdfIsGray(gray, &sawPixels));
    EXPECT_TRUE(sawPixels);
    EXPECT_NE(test::pdfText(gray).find("Page 5"), std::string::npos);
}

TEST_F(PlatformPdfTest, FilterDescriptions) {
    struct Case {
        const char* text;
        bool valid;
    };
    // A description needs at least one Ghostscript line of dash options; comments, blank lines and
    // CRLF endings are allowed, while an output file, -dNOSAFER, -o, a bare file name or any key
    // besides Name and Ghostscript make it invalid.
    const Case cases[] = {
        {"Name: X\nGhostscript: -sDEVICE=pdfwrite\n", true},
        {"# comment\n\nGhostscript: -dFoo=1\r\n", true},
        {"Name: X\n", false},                                // no arguments
        {"Ghostscript: file.pdf\n", false},                  // not an option
        {"Ghostscript: -sOutputFile=/etc/passwd\n", false},  // the program picks the files
        {"Ghostscript: -dNOSAFER\n", false},
        {"Ghostscript: -o /tmp/x\n", false},
        {"Ghostscript: -sDEVICE=pdfwrite\nShell: rm -rf /\n", false},  // unknown key
        {"just text\n", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(PdfFilter::filterWithDescription(c.text) != nullptr, c.valid) << c.text;
    }
    EXPECT_EQ(PdfFilter::filterWithFile(folder_ + "/missing.qfilter"), nullptr);
    // A filter whose renderer fails writes nothing.
    auto broken = PdfFilter::filterWithDescription("Ghostscript: -sDEVICE=nosuchdevice\n");
    // The description parses, so the failure only shows when Ghostscript runs; the write must then
    // report false and leave no output file behind.
    ASSERT_NE(broken, nullptr);
    const std::string out = folder_ + "/broken.pdf";
    EXPECT_FALSE(PdfDocument::initWithFile(five_)->writeToFile(out, broken.get()));
    EXPECT_FALSE(fs::exists(out));
}

// createEmptyIfMissing succeeds without change where something already stands, whether a file with
// content or a link that points nowhere, and fails here only when the parent folder is missing.
TEST_F(PlatformPdfTest, EmptyFilesAreMadeOnlyWhereNothingStands) {
    const std::string fresh = folder_ + "/fresh.plist";
    ASSERT_TRUE(SafeFile::createEmptyIfMissing(fresh));
    EXPECT_EQ(read(fresh), "");
    std::ofstream(fresh) << "kept";
    ASSERT_TRUE(SafeFile::createEmptyIfMissing(fresh));
    EXPECT_EQ(read(fresh), "kept");
    // A dangling link stays as it is: nothing is created where it points.
    const std::string dangling = folder_ + "/dangling.plist";
    fs::create_symlink(folder_ + "/nowhere", dangling);
    ASSERT_TRUE(SafeFile::createEmptyIfMissing(dangling));
    EXPECT_FALSE(fs::exists(folder_ + "/nowhere"));
    EXPECT_FALSE(SafeFile::createEmptyIfMissing(folder_ + "/no folder/x.plist"));
}

// In every case writeContents puts a new regular file at the path instead of writing into what the
// path already names, so no other file's content changes.
TEST_F(PlatformPdfTest, JobFilesAreNeverWrittenThroughLinksOrIntoOthersFiles) {
    const std::string victim = folder_ + "/victim";
    std::ofstream(victim) << "precious";

    // A symbolic link at the path is replaced, its target untouched.
    const std::string link = folder_ + "/link.pdf";
    fs::create_symlink(victim, link);
    ASSERT_TRUE(SafeFile::writeContents(link, "job"));
    EXPECT_FALSE(fs::is_symlink(link));
    EXPECT_EQ(read(link), "job");
    EXPECT_EQ(read(victim), "precious");

    // A dangling link is replaced as well, and creates nothing where it pointed.
    const std::string dangling = folder_ + "/dangling.pdf";
    fs::create_symlink(folder_ + "/nowhere", dangling);
    ASSERT_TRUE(SafeFile::writeContents(dangling, "job"));
    EXPECT_FALSE(fs::exists(folder_ + "/nowhere"));

    // Another user's file is replaced by a new file of ours; the other file's content stays.
    const std::string foreign = folder_ + "/foreign.pdf";
    std::ofstream(foreign) << "theirs";
    // Handing the file to another owner needs root, which this assert makes a precondition of the
    // test.
    ASSERT_EQ(chown(foreign.c_str(), 65534, 65534), 0);
    // This descriptor, opened before the write, still reads the old six bytes afterwards, which
    // shows the path now names a new file rather than the old one rewritten.
    const int held = ::open(foreign.c_str(), O_RDONLY);
    ASSERT_TRUE(SafeFile::writeContents(foreign, "mine"));
    struct stat st {};
    ASSERT_EQ(::stat(foreign.c_str(), &st), 0);
    // The replacement belongs to the effective user, not the former owner.
    EXPECT_EQ(st.st_uid, geteuid());
    char buffer[16] = {};
    EXPECT_EQ(::pread(held, buffer, sizeof buffer, 0), 6);
    EXPECT_STREQ(buffer, "theirs");
    ::close(held);

    // A hard link to another file and a pipe are replaced; a folder is refused.
    const std::string hard = folder_ + "/hard.pdf";
    // A hard link shares the victim's inode, so only replacing the name keeps the victim's
    // content.
    fs::create_hard_link(victim, hard);
    ASSERT_TRUE(SafeFile::writeContents(hard, "job"));
    EXPECT_EQ(read(victim), "precious");
    const std::string fifo = folder_ + "/fifo.pdf";
    // The pipe gives way to a regular file, while a folder at the path and a path inside a missing
    // folder are refused.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0666), 0);
    ASSERT_TRUE(SafeFile::writeContents(fifo, "job"));
    EXPECT_TRUE(fs::is_regular_file(fifo));
    fs::create_directory(folder_ + "/dir.pdf");
    EXPECT_FALSE(SafeFile::writeContents(folder_ + "/dir.pdf", "job"));
    EXPECT_FALSE(SafeFile::writeContents(folder_ + "/missing/x.pdf", "job"));

    // An own plain file is simply overwritten.
    ASSERT_TRUE(SafeFile::writeContents(link, "second"));
    EXPECT_EQ(read(link), "second");
}

}  // namespace
}  // namespace tavrin
