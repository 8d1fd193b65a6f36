// The converter's limits on pages and pixels: a document beyond them is refused from its headers,
// before the page that exceeds a limit is decoded, with nothing written; the filter takes its limits
// from the environment. The check the daemon makes from the headers alone refuses the same documents.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "tests/urftopdf/UrfFixture.h"
#include "urftopdf/UrfConverter.h"
#include "urftopdf/UrfLimits.h"

namespace tavrin::test {
namespace {

// Ten pages of 20000 x 20000 white pixels in under 2 KB: four billion pixels to compress.
Bytes bomb() {
    // Each page is 4e8 pixels, yet its data is only 79 two-byte groups (20000 / 256 rounded up).
    // With the 32-byte page headers and the 12-byte file header, the file is 1912 bytes.
    return urfFile(std::vector<UrfPage>(10, UrfPage{8, 1, 20000, 20000, 300, whiteLines(20000)}));
}

// The page data depends only on the height, because 0x80 fills any width.
UrfPage whitePage(uint32_t width, uint32_t height) {
    return UrfPage{24, 1, width, height, 300, whiteLines(height)};
}

struct LimitCase {
    const char* name;
    UrfLimits limits;
    Bytes urf;
    size_t pages;         // pages of the PDF when `refusal` is empty
    std::string refusal;  // the die() message
    // The refusal test expects "Page headersRead-1" to be logged and "Page headersRead" not to be:
    // page lines count from 0.
    int headersRead;      // page headers read (and logged) before the refusal
};

std::vector<LimitCase> limitCases() {
    // The fields are, in order, page pixels, pages and job pixels. Traces: 10x10 = 100 and 70 + 70
    // + 12 = 152 > 150, refused at the third header. 101x1 = 101 > 100 is refused at the first
    // header. A count of 4 > 3 is refused before any page header. The defaults allow 100000000
    // pixels per page and 1000 pages.
    const UrfLimits small{100, 3, 150};
    return {
        {"BombIsRefusedAtItsFirstPage", UrfLimits(), bomb(), 0,
         "Page too large, 20000x20000 pixels, the limit is 100000000 pixels", 1},
        {"PageCountAboveTheLimitIsRefusedAfterTheFileHeader", UrfLimits(), urfFile({whitePage(1, 1)}, 1001),
         0, "Too many pages, the limit is 1000", 0},
        {"EveryLimitReachedExactlyIsAccepted", small, urfFile({whitePage(10, 10), whitePage(5, 10)}), 2, "",
         2},
        {"PageCountOneAboveTheLimit", small, urfFile({whitePage(1, 1)}, 4), 0,
         "Too many pages, the limit is 3", 0},
        {"PagePixelsOneAboveTheLimit", small, urfFile({whitePage(101, 1)}), 0,
         "Page too large, 101x1 pixels, the limit is 100 pixels", 1},
        {"JobPixelsBeyondTheLimitAtTheThirdPage", small,
         urfFile({whitePage(10, 7), whitePage(10, 7), whitePage(2, 6)}), 0,
         "Job too large, the limit is 150 pixels in all pages", 3},
        // A page count of 2^31 or more reads as negative: no pages, as without limits.
        {"NegativePageCountStillMeansNoPages", small, urfFile({}, 0x80000000u), 0, "", 0},
    };
}

class UrfLimit : public testing::TestWithParam<LimitCase> {};

TEST_P(UrfLimit, RefusesFromTheHeadersAndWritesNothing) {
    const LimitCase& c = GetParam();
    TempDir dir;
    writeFile(dir.file("in.urf"), c.urf);
    Conversion conversion = convertInProcess(dir.file("in.urf"), dir.file("out.pdf"), c.limits);
    const std::string& err = conversion.stderrText;
    // The daemon's check from the headers alone answers the same, with the same line.
    testing::internal::CaptureStderr();
    // The same bytes are checked in memory. The status and message must equal the conversion's,
    // and stderr must hold only the CRIT line, or nothing when the document is accepted.
    const UrfConversionResult checked = UrfConverter(c.limits).checkLimits(c.urf.data(), c.urf.size());
    const std::string checkErr = testing::internal::GetCapturedStderr();
    EXPECT_EQ(checked.status, conversion.result.status);
    EXPECT_EQ(checked.message, conversion.result.message);
    EXPECT_EQ(checkErr,
              c.refusal.empty() ? "" : "CRIT: (urftopdf) die(" + c.refusal + ") [File too large]\n");
    if (c.refusal.empty()) {
        ASSERT_EQ(conversion.result.status, UrfStatus::kConverted) << err;
        EXPECT_EQ(readPdf(dir.file("out.pdf")).size(), c.pages);
        return;
    }
    EXPECT_EQ(conversion.result.status, UrfStatus::kDocumentTooLarge) << err;
    EXPECT_EQ(conversion.result.message, c.refusal);
    EXPECT_NE(err.find("CRIT: (urftopdf) die(" + c.refusal + ") [File too large]\n"), std::string::npos)
        << err;
    const std::string lastPage = "INFO: (urftopdf) Page " + std::to_string(c.headersRead - 1) + " :\n";
    const std::string nextPage = "INFO: (urftopdf) Page " + std::to_string(c.headersRead) + " :\n";
    // With no page header read, no page line is expected, so only absence is checked.
    EXPECT_TRUE(c.headersRead == 0 || err.find(lastPage) != std::string::npos) << err;
    EXPECT_EQ(err.find(nextPage), std::string::npos) << err;
    // Only the input remains: no PDF and no partly written file.
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"in.urf"});
}

INSTANTIATE_TEST_SUITE_P(Cases, UrfLimit, testing::ValuesIn(limitCases()),
                         [](const testing::TestParamInfo<LimitCase>& tested) { return tested.param.name; });

// Sets environment variables for the length of a test.
class ScopedEnvironment {
public:
    explicit ScopedEnvironment(std::vector<std::pair<std::string, std::string>> values)
        : values_(std::move(values)) {
        for (const auto& [name, value] : values_) {
            ::setenv(name.c_str(), value.c_str(), 1);
        }
    }
    // Unsets each name rather than restoring an earlier value, so the tests assume these variables
    // were unset before.
    ~ScopedEnvironment() {
        for (const auto& [name, value] : values_) {
            ::unsetenv(name.c_str());
        }
    }

private:
    std::vector<std::pair<std::string, std::string>> values_;
};

TEST(UrfLimitsEnvironment, DecimalNumbersReplaceTheDefaultsAndAnythingElseKeepsThem) {
    const UrfLimits defaults;
    {
        // 18446744073709551615 is 2^64 - 1 and must be accepted in full for job pixels.
        ScopedEnvironment env({{"TAVRIN_URF_MAX_PAGE_PIXELS", "5"},
                               {"TAVRIN_URF_MAX_PAGES", "7"},
                               {"TAVRIN_URF_MAX_JOB_PIXELS", "18446744073709551615"}});
        const UrfLimits limits = UrfLimits::fromEnvironment();
        EXPECT_EQ(limits.maxPagePixels, 5u);
        EXPECT_EQ(limits.maxPages, 7u);
        EXPECT_EQ(limits.maxJobPixels, 18446744073709551615u);
    }
    // Empty, zero, trailing characters, a sign and a leading space all keep the defaults.
    // 4294967296 (2^32) is taken as page pixels but leaves maxPages at its default.
    for (const char* bad : {"", "0", "12x", "-1", " 7", "4294967296"}) {
        ScopedEnvironment env({{"TAVRIN_URF_MAX_PAGE_PIXELS", bad}, {"TAVRIN_URF_MAX_PAGES", bad}});
        const UrfLimits limits = UrfLimits::fromEnvironment();
        EXPECT_EQ(limits.maxPagePixels,
                  bad == std::string("4294967296") ? 4294967296u : defaults.maxPagePixels)
            << bad;
        EXPECT_EQ(limits.maxPages, defaults.maxPages) << bad;
    }
    // Once the scopes end the variables are unset, so the defaults apply again.
    EXPECT_EQ(UrfLimits::fromEnvironment().maxJobPixels, defaults.maxJobPixels);
}

TEST(UrfLimitsFilter, RefusesTheBombWithStatusOneAndNoOutput) {
    TempDir dir;
    writeFile(dir.file("bomb.urf"), bomb());
    ProgramRun run =
        runProgram({filterPath(), "1", "u", "t", "1", dir.file("out.pdf"), dir.file("bomb.urf")});
    EXPECT_EQ(run.exitStatus, 1);
    EXPECT_NE(run.stderrText.find("CRIT: (urftopdf) die(Page too large, 20000x20000 pixels"),
              std::string::npos)
        << run.stderrText;
    // Exit status 1 and a folder holding only the input: nothing was written.
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"bomb.urf"});
}

TEST(UrfLimitsFilter, TakesItsLimitsFromTheEnvironment) {
    TempDir dir;
    writeFile(dir.file("in.urf"), urfFile({whitePage(4, 4), whitePage(4, 4)}));
    {
        // An empty value keeps the default, so only the page limit of 1 applies, and the two-page
        // file is refused.
        ScopedEnvironment env({{"TAVRIN_URF_MAX_PAGES", "1"}, {"TAVRIN_URF_MAX_PAGE_PIXELS", ""}});
        ProgramRun run =
            runProgram({filterPath(), "1", "u", "t", "1", dir.file("out.pdf"), dir.file("in.urf")});
        EXPECT_EQ(run.exitStatus, 1);
        EXPECT_NE(run.stderrText.find("die(Too many pages, the limit is 1)"), std::string::npos)
            << run.stderrText;
        EXPECT_FALSE(fileExists(dir.file("out.pdf")));
    }
    {
        // 4x4 + 4x4 = 32 reaches the job limit exactly, so it is accepted; the empty page count
        // keeps its default.
        ScopedEnvironment env({{"TAVRIN_URF_MAX_JOB_PIXELS", "32"}, {"TAVRIN_URF_MAX_PAGES", ""}});
        ProgramRun run =
            runProgram({filterPath(), "1", "u", "t", "1", dir.file("out.pdf"), dir.file("in.urf")});
        EXPECT_EQ(run.exitStatus, 0) << run.stderrText;
        EXPECT_EQ(readPdf(dir.file("out.pdf")).size(), 2u);
    }
}

}  // namespace
}  // namespace tavrin::test
