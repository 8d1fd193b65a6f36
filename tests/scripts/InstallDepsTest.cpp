// scripts/install-deps on a machine where a package of the set is missing, without removing any: a
// dpkg-query placed first on PATH reports one package as absent, and an apt-get there records what it is
// handed (asking the real apt-get, which simulates the install, where a test says so). Every
// other question goes to the real tools, or to an apt-cache that answers as a German one does.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "tests/scripts/ScriptRun.h"
#include "tests/support/TestFiles.h"

namespace fs = std::filesystem;

namespace tavrin::test {
namespace {

// Reports TAVRIN_TEST_ABSENT as not installed, as the real dpkg-query does for a package it has never
// seen; every other package is asked of the real one.
constexpr const char* kDpkgQuery = R"sh(#!/bin/sh
for package; do :; done
if [ "$package" = "$TAVRIN_TEST_ABSENT" ]; then
  echo "dpkg-query: no packages found matching $package" >&2
  exit 1
fi
exec /usr/bin/dpkg-query "$@"
)sh";

// Records its arguments; leaves the package lists alone; with TAVRIN_TEST_REAL_INSTALL set, hands them to
// the real apt-get, which simulates the install (so that no newer version is ever fetched).
constexpr const char* kAptGet = R"sh(#!/bin/sh
echo "apt-get $*" >>"$TAVRIN_TEST_RECORD"
[ "$1" = update ] && exit 0
[ -n "$TAVRIN_TEST_REAL_INSTALL" ] && exec /usr/bin/apt-get --simulate "$@"
exit 0
)sh";

// Answers as apt does under a German locale unless asked in the C locale, with a long version table
// after the candidate line, as apt-cache gives for a package with many versions in its sources.
constexpr const char* kTranslatedAptCache = R"sh(#!/bin/sh
if [ "${LC_ALL:-}" = C ]; then installed=Installed candidate=Candidate table=Version
else installed=Installiert candidate=Installationskandidat table=Versionstabelle; fi
echo "$2:"
echo "  $installed: (none)"
echo "  $candidate: 1.8.1-1"
echo "  $table:"
yes "     1.8.1-1 500        500 http://deb.debian.org/debian bookworm/main amd64 Packages" | head -n 20000
)sh";

// The real apt-cache, asked about a name that no source offers in place of TAVRIN_TEST_ABSENT.
constexpr const char* kUnofferedAptCache = R"sh(#!/bin/sh
[ "$2" = "$TAVRIN_TEST_ABSENT" ] && set -- "$1" tavrin-offered-by-no-source
exec /usr/bin/apt-cache "$@"
)sh";

struct InstallCase {
    const char* name;
    const char* set;
    const char* absent;    // the package reported as missing
    const char* aptCache;  // a stand-in for apt-cache, or nullptr for the real one
    const char* language;  // LANG of the run
    bool realInstall;      // the real apt-get installs (the package is present: nothing changes)
    bool offered;          // the sources offer the package
};

const InstallCase kInstallCases[] = {
    {"RunSetPackageIsInstalledByTheRealAptGet", "run", "pkg-config", nullptr, "C.UTF-8", true, true},
    {"TestSetPackageIsInstalledWhenAptSpeaksGermanAndAnswersAtLength", "test", "xdotool", kTranslatedAptCache,
     "de_DE.UTF-8", false, true},
    {"PackageNoSourceOffersIsNamedAndFailsTheRun", "run", "pkg-config", kUnofferedAptCache, "C.UTF-8", false,
     false},
};

class InstallDepsTest : public ::testing::TestWithParam<InstallCase> {
protected:
    void SetUp() override {
        if (::geteuid() != 0) {
            GTEST_SKIP() << "install-deps installs as root (or through sudo)";
        }
        char pattern[] = "/tmp/tavrin-install-deps.XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        folder_ = pattern;
        fs::create_directory(folder_ + "/bin");
    }

    void TearDown() override {
        if (!folder_.empty()) {
            fs::remove_all(folder_);
        }
    }

    std::string folder_;
};

TEST_P(InstallDepsTest, MissingPackageIsHandedToAptOrNamedAsNotOffered) {
    const InstallCase& c = GetParam();
    writeExecutable(folder_ + "/bin/dpkg-query", kDpkgQuery);
    writeExecutable(folder_ + "/bin/apt-get", kAptGet);
    if (c.aptCache != nullptr) {
        writeExecutable(folder_ + "/bin/apt-cache", c.aptCache);
    }
    const std::string record = folder_ + "/apt-get.txt";
    const char* path = std::getenv("PATH");
    const ScriptRun run = runScript({std::string(TAVRIN_SOURCE_DIR) + "/scripts/install-deps", c.set},
                                    {{"PATH", folder_ + "/bin:" + (path != nullptr ? path : "/usr/bin:/bin")},
                                     {"LANG", c.language},
                                     {"LANGUAGE", ""},
                                     {"LC_ALL", ""},
                                     {"TAVRIN_TEST_ABSENT", c.absent},
                                     {"TAVRIN_TEST_RECORD", record},
                                     {"TAVRIN_TEST_REAL_INSTALL", c.realInstall ? "1" : ""}},
                                    folder_);
    const std::string handed = fileContents(record);

    EXPECT_NE(run.output.find("1 missing"), std::string::npos) << run.output;
    if (c.offered) {
        EXPECT_EQ(run.status, 0) << run.output;
        EXPECT_EQ(run.output.find("not offered"), std::string::npos) << run.output;
        EXPECT_NE(handed.find("apt-get install"), std::string::npos) << handed;
        EXPECT_NE(handed.find(" " + std::string(c.absent) + "\n"), std::string::npos) << handed;
    } else {
        EXPECT_NE(run.status, 0) << run.output;
        EXPECT_NE(run.output.find("not offered by this machine's package sources: " + std::string(c.absent)),
                  std::string::npos)
            << run.output;
        EXPECT_EQ(handed.find("apt-get install"), std::string::npos) << handed;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, InstallDepsTest, ::testing::ValuesIn(kInstallCases),
                         [](const auto& test) { return std::string(test.param.name); });

}  // namespace
}  // namespace tavrin::test
