// scripts/check-format in a copy of the tree that has no .git (an exported tree, or one git refuses to
// read): it still finds and checks the C++ files, and a tree with none fails rather than passing on
// nothing.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "tests/scripts/ScriptRun.h"

namespace fs = std::filesystem;

namespace tavrin::test {
namespace {

struct FormatCase {
    const char* name;
    bool wellFormatted;   // a file formatted as .clang-format says
    bool badlyFormatted;  // a file that is not
    bool passes;
    const char* says;
};

const FormatCase kFormatCases[] = {
    {"BadlyFormattedFileFails", true, true, false, "Badly.cpp"},
    {"WellFormattedFilesPass", true, false, true, "Formatting: 1 files"},
    {"NoFileToCheckFails", false, false, false, "no C++ file found"},
};

class CheckFormatTest : public ::testing::TestWithParam<FormatCase> {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/tavrin-check-format.XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        tree_ = pattern;
    }
    void TearDown() override { fs::remove_all(tree_); }

    std::string tree_;
};

TEST_P(CheckFormatTest, TreeWithoutGitIsCheckedAll) {
    const FormatCase& c = GetParam();
    const fs::path source = TAVRIN_SOURCE_DIR;
    for (const char* folder : {"scripts", "platform", "common", "urftopdf", "tavrinDaemon", "tavrinPro",
                               "ProStatusBar", "tests", "bench"}) {
        fs::create_directories(tree_ + "/" + folder);
    }
    fs::copy_file(source / "scripts/check-format", tree_ + "/scripts/check-format");
    fs::copy_file(source / ".clang-format", tree_ + "/.clang-format");
    if (c.wellFormatted) {
        fs::copy_file(source / "platform/files/PathName.h", tree_ + "/platform/PathName.h");
    }
    if (c.badlyFormatted) {
        std::ofstream(tree_ + "/common/Badly.cpp") << "int  f( ){return 0 ;}\n";
    }

    const ScriptRun run = runScript({tree_ + "/scripts/check-format"}, {}, tree_);

    EXPECT_EQ(run.status == 0, c.passes) << run.output;
    EXPECT_NE(run.output.find(c.says), std::string::npos) << run.output;
}

INSTANTIATE_TEST_SUITE_P(Cases, CheckFormatTest, ::testing::ValuesIn(kFormatCases),
                         [](const auto& test) { return std::string(test.param.name); });

}  // namespace
}  // namespace tavrin::test
