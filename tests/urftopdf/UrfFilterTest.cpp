// The `urftopdf` filter program: argument convention, exit statuses, standard input, and where it
// writes.
#include <gtest/gtest.h>
#include <unistd.h>

#include "tests/urftopdf/UrfFixture.h"

namespace tavrin::test {
namespace {

const Bytes kOnePage = urfFile({{8, 1, 2, 1, 300, {0x00, 0x80}}});

TEST(UrfFilter, FewerThanSevenEntriesPrintUsageAndExitOne) {
    ProgramRun run = runProgram({filterPath(), "1", "user", "title", "1", "opts"});
    EXPECT_EQ(run.exitStatus, 1);
    EXPECT_EQ(run.stderrText, "Usage: " + filterPath() +
                                  " <job> <user> <job name> <copies> <option> <outputFilename> [file]\n");
}

TEST(UrfFilter, SevenEntriesReadTheFileAndWriteEntryFive) {
    TempDir dir;
    writeFile(dir.file("in.urf"), kOnePage);
    ProgramRun run =
        runProgram({filterPath(), "1", "u", "t", "1", "", dir.file("out.pdf"), dir.file("in.urf")});
    // 8 entries: the URF comes from standard input; entry 7 is not read.
    EXPECT_EQ(run.exitStatus, 1);

    run = runProgram({filterPath(), "1", "u", "t", "1", dir.file("out.pdf"), dir.file("in.urf")});
    EXPECT_EQ(run.exitStatus, 0) << run.stderrText;
    EXPECT_EQ(readPdf(dir.file("out.pdf")).size(), 1u);
}

TEST(UrfFilter, MoreThanSevenEntriesReadStandardInput) {
    TempDir dir;
    writeFile(dir.file("in.urf"), kOnePage);
    ProgramRun run = runProgram({filterPath(), "1", "u", "t", "1", dir.file("out.pdf"), "unused", "unused"},
                                dir.file("in.urf"));
    EXPECT_EQ(run.exitStatus, 0) << run.stderrText;
    EXPECT_NE(run.stderrText.find("INFO: (urftopdf) UNIRAST file, with 1 page(s).\n"), std::string::npos);
    EXPECT_EQ(readPdf(dir.file("out.pdf")).size(), 1u);
}

// A document whose only page is 0 rows high is as empty as one of 0 pages: the filter writes a PDF
// without pages for either, never a page of height 0.
TEST(UrfFilter, PageOfHeightZeroIsNoPage) {
    for (const Bytes& urf : {urfFile({}), urfFile({{8, 1, 2, 0, 300, {0x00, 0x80}}})}) {
        TempDir dir;
        writeFile(dir.file("in.urf"), urf);
        ProgramRun run =
            runProgram({filterPath(), "1", "u", "t", "1", dir.file("out.pdf"), dir.file("in.urf")});
        EXPECT_EQ(run.exitStatus, 0) << run.stderrText;
        EXPECT_TRUE(readPdf(dir.file("out.pdf")).empty());
    }
}

TEST(UrfFilter, FatalErrorExitsOneWithTheCriticalLineAndNoOutput) {
    TempDir dir;
    writeFile(dir.file("in.urf"), urfFile({}, 0, "UNIRASX"));
    ProgramRun run = runProgram({filterPath(), "1", "u", "t", "1", dir.file("out.pdf"), dir.file("in.urf")});
    EXPECT_EQ(run.exitStatus, 1);
    EXPECT_NE(run.stderrText.find("CRIT: (urftopdf) die(Bad File Header) ["), std::string::npos)
        << run.stderrText;
    EXPECT_FALSE(fileExists(dir.file("out.pdf")));
}

// A link to a process descriptor (as /dev/stdout is) is a stream: written in place. A link to a file
// is replaced by the new file, never written through.
TEST(UrfFilter, WritesStreamsInPlaceAndReplacesLinksToFiles) {
    TempDir dir;
    writeFile(dir.file("in.urf"), kOnePage);
    ASSERT_EQ(::symlink("/proc/self/fd/1", dir.file("stdout").c_str()), 0);
    ProgramRun run = runProgram({filterPath(), "1", "u", "t", "1", dir.file("stdout"), dir.file("in.urf")});
    EXPECT_EQ(run.exitStatus, 0) << run.stderrText;
    EXPECT_EQ(run.stdoutText.rfind("%PDF-", 0), 0u);
    char target[64] = {};
    EXPECT_GT(::readlink(dir.file("stdout").c_str(), target, sizeof target - 1), 0);

    writeFile(dir.file("victim"), {'k', 'e', 'e', 'p'});
    ASSERT_EQ(::symlink(dir.file("victim").c_str(), dir.file("link.pdf").c_str()), 0);
    run = runProgram({filterPath(), "1", "u", "t", "1", dir.file("link.pdf"), dir.file("in.urf")});
    EXPECT_EQ(run.exitStatus, 0) << run.stderrText;
    EXPECT_EQ(readFile(dir.file("victim")), (Bytes{'k', 'e', 'e', 'p'}));
    EXPECT_EQ(readPdf(dir.file("link.pdf")).size(), 1u);
}

}  // namespace
}  // namespace tavrin::test
