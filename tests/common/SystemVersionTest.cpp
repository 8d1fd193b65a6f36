/*
 * Checks where SystemVersion gets its versions. The system version comes from ProductVersion in a
 * property-list file, then from PRETTY_NAME in the first os-release file that exists, and
 * otherwise is nothing. With a TempRoot in place, currentSystemVersion reads the file written
 * under that root. The application version is checked by copying a probe program, named by
 * SYSTEM_VERSION_PROBE, into bundle folders built here, running each copy and reading the two
 * lines it prints.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "common/SystemVersion.h"
#include "tests/support/TempRoot.h"

using tavrin::SystemVersion;
using tavrin::test::TempRoot;

namespace {

// This is the smallest Info.plist the probe is given: an identifier, plus CFBundleVersion set to
// the version passed in.
std::string infoPlist(const std::string& version) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
           "<key>CFBundleIdentifier</key><string>com.lumabrook.Probe</string>"
           "<key>CFBundleVersion</key><string>" +
           version + "</string></dict></plist>\n";
}

// Lays out a bundle at `bundle` holding a copy of the probe program; answers the copy's path.
std::string makeProbeBundle(const TempRoot& temp, const std::string& bundle, const std::string& version) {
    // create_directories makes the bundle and every folder above Contents, including the outer
    // bundle when the path is nested.
    std::string contents = temp.base() + "/" + bundle + "/Contents";
    std::filesystem::create_directories(contents);
    std::FILE* file = std::fopen((contents + "/Info.plist").c_str(), "w");
    std::fputs(infoPlist(version).c_str(), file);
    std::fclose(file);
    // With default options copy_file fails if the copy already exists, so each bundle must be new.
    std::filesystem::copy_file(SYSTEM_VERSION_PROBE, contents + "/probe");
    return contents + "/probe";
}

std::string run(const std::string& program) {
    std::string output;
    // popen runs the command through the shell, so the path is wrapped in single quotes to stay
    // one word even if it holds spaces. Output is read to the end, and lines longer than the
    // 256-byte buffer arrive in pieces that are joined.
    std::FILE* pipe = popen(("'" + program + "'").c_str(), "r");
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, pipe)) {
        output += buffer;
    }
    pclose(pipe);
    return output;
}

}  // namespace

TEST(SystemVersion, ProductVersionOfTheSystemVersionFileWinsOverOsRelease) {
    TempRoot temp;
    temp.writeFile(SystemVersion::kSystemVersionFile,
                   "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>ProductVersion</key>"
                   "<string>10.9.5</string></dict></plist>");
    EXPECT_EQ(SystemVersion::currentSystemVersion(), "10.9.5");

    // A file without the key answers nothing: os-release is consulted only when no file exists.
    temp.writeFile(SystemVersion::kSystemVersionFile,
                   "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict/></plist>");
    // A file with no ProductVersion, or one that does not parse, gives nothing instead of falling
    // back to os-release.
    EXPECT_EQ(SystemVersion::currentSystemVersion(), std::nullopt);
    temp.writeFile(SystemVersion::kSystemVersionFile, "not a property list");
    EXPECT_EQ(SystemVersion::currentSystemVersion(), std::nullopt);
}

TEST(SystemVersion, FallsBackToPrettyNameThenNothing) {
    TempRoot temp;
    // Nothing is written at this path under the root, so only the os-release list is looked at.
    std::string missing = temp.path(SystemVersion::kSystemVersionFile);
    temp.writeFile("/etc/os-release",
                   "NAME=\"Debian GNU/Linux\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n");
    temp.writeFile("/usr/lib/os-release", "PRETTY_NAME=Other\n");
    EXPECT_EQ(SystemVersion::systemVersionFrom(
                  missing, {temp.path("/etc/os-release"), temp.path("/usr/lib/os-release")}),
              "Debian GNU/Linux 12 (bookworm)");
    // The first entry does not exist and is skipped, so the second entry's unquoted value is used.
    EXPECT_EQ(
        SystemVersion::systemVersionFrom(missing, {temp.path("/nowhere"), temp.path("/usr/lib/os-release")}),
        "Other");
    EXPECT_EQ(SystemVersion::systemVersionFrom(missing, {temp.path("/nowhere")}), std::nullopt);
    EXPECT_EQ(SystemVersion::text(std::nullopt), "(null)");
    // The machine's own file, as the programs read it outside a test root.
    EXPECT_NE(SystemVersion::currentSystemVersion(), std::nullopt);
}

// Double quotes allow backslash escapes of a quote or a dollar sign, while single-quoted and bare
// values are taken as they stand. Leading spaces and a trailing CRLF are dropped, and a key that
// only starts with PRETTY_NAME does not match.
TEST(SystemVersion, OsReleaseQuoting) {
    struct Case {
        const char* text;
        std::optional<std::string> expected;
    } cases[] = {
        {"PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"", "Debian GNU/Linux 12 (bookworm)"},
        {"PRETTY_NAME='Fedora Linux 39'", "Fedora Linux 39"},
        {"PRETTY_NAME=Arch", "Arch"},
        {"PRETTY_NAME=\"A \\\"quoted\\\" \\$name\"", "A \"quoted\" $name"},
        {"ID=debian\n  PRETTY_NAME=\"Indented\"  \r\n", "Indented"},
        {"PRETTY_NAMES=x\nNAME=y", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SystemVersion::osReleaseValue(c.text, "PRETTY_NAME"), c.expected) << c.text;
    }
}

// The inner bundle sits inside the outer bundle's Contents, and its probe reports its own 5.5.1. A
// copy outside any bundle reports "(null)". The system line is computed here, and every run is
// expected to print it unchanged.
TEST(SystemVersion, ApplicationVersionIsTheInnermostBundlesOwn) {
    TempRoot temp;
    std::string outer = makeProbeBundle(temp, "tavrinPro.app", "5.5.0");
    std::string inner =
        makeProbeBundle(temp, "tavrinPro.app/Contents/Library/LoginItems/TavrinProStatus.app", "5.5.1");
    std::string loose = temp.base() + "/probe";
    std::filesystem::copy_file(SYSTEM_VERSION_PROBE, loose);
    std::string system = SystemVersion::text(SystemVersion::currentSystemVersion());

    EXPECT_EQ(run(outer), system + "\n5.5.0\n");
    EXPECT_EQ(run(inner), system + "\n5.5.1\n");
    EXPECT_EQ(run(loose), system + "\n(null)\n");
}
