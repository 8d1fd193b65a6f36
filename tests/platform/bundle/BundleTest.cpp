// Bundles: the ".app" folders on a path, a bundle's Info.plist and resources, and the running program's
// own bundle, seen by a copy of this test program started from inside a bundle.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "common/UserDefaults.h"
#include "platform/bundle/Bundle.h"
#include "tests/support/TempRoot.h"

using tavrin::platform::Bundle;

namespace {

constexpr const char* kProbeOutput = "TAVRIN_BUNDLE_PROBE_OUTPUT";

void writeText(const std::filesystem::path& path, const std::string& text) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path) << text;
}

std::string infoPlist(const std::string& entries) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>" + entries +
           "</dict></plist>\n";
}

TEST(Bundle, EnclosingBundlePathsWalkUpThePath) {
    const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
        {"/opt/t/tavrinProDaemon.app/Contents/tavrinProDaemon", {"/opt/t/tavrinProDaemon.app"}},
        {"/Apps/tavrinPro.app/Contents/Library/LoginItems/X.app/Contents/x",
         {"/Apps/tavrinPro.app/Contents/Library/LoginItems/X.app", "/Apps/tavrinPro.app"}},
        {"/usr/bin/tavrinProDaemon", {}},
        {"build/b.app/Contents/d", {"build/b.app"}},  // relative: the walk ends at the first component
        {"x.app/d", {"x.app"}},
        {"/a/b.app", {"/a/b.app"}},  // the bundle folder itself
        {"tavrinProDaemon", {}},
        {"", {}},
        {"/", {}},
        {"/a.app.bak/d", {}},
        {"/a/.app/d", {}},
    };
    for (const auto& [path, bundles] : cases) {
        EXPECT_EQ(Bundle::enclosingBundlePaths(path), bundles) << path;
    }
}

TEST(Bundle, BundleContainingIsTheInnermost) {
    const auto bundle = Bundle::bundleContaining("/A.app/Contents/Library/LoginItems/S.app/Contents/s");
    ASSERT_TRUE(bundle);
    EXPECT_EQ(bundle->path(), "/A.app/Contents/Library/LoginItems/S.app");
    EXPECT_EQ(bundle->resourcesPath(), "/A.app/Contents/Library/LoginItems/S.app/Contents/Resources");
    EXPECT_EQ(bundle->infoPlistPath(), "/A.app/Contents/Library/LoginItems/S.app/Contents/Info.plist");
    EXPECT_FALSE(Bundle::bundleContaining("/usr/bin/true"));
}

TEST(Bundle, InfoPlistKeys) {
    tavrin::test::TempRoot temp;
    const Bundle bundle(temp.base() + "/Some.app");
    EXPECT_FALSE(bundle.bundleIdentifier());  // no Info.plist yet

    writeText(bundle.infoPlistPath(),
              infoPlist("<key>CFBundleIdentifier</key><string>com.lumabrook.Some</string>"
                        "<key>CFBundleVersion</key><string>1.2.3</string>"
                        "<key>CFBundleName</key><integer>7</integer>"));
    EXPECT_EQ(bundle.bundleIdentifier(), "com.lumabrook.Some");
    EXPECT_EQ(bundle.bundleVersion(), "1.2.3");
    EXPECT_FALSE(bundle.stringForInfoKey("CFBundleName"));  // not a string
    EXPECT_FALSE(bundle.stringForInfoKey("CFBundleExecutable"));

    // Read afresh on every question: a broken file, another root type, an empty file.
    for (const std::string broken :
         {"not a property list", "<?xml version=\"1.0\"?><plist version=\"1.0\"><array/></plist>", ""}) {
        writeText(bundle.infoPlistPath(), broken);
        EXPECT_FALSE(bundle.bundleVersion()) << broken;
    }
}

// Run as is, this program lies outside any bundle. Run as a copy inside a bundle (the next test), it
// writes what it finds of its bundle to the file named by the environment.
TEST(MainBundle, ReportsTheRunningProgramsBundle) {
    const char* output = std::getenv(kProbeOutput);
    const auto bundle = Bundle::mainBundle();
    if (!output) {
        EXPECT_FALSE(bundle) << bundle->path();
        EXPECT_EQ(tavrin::UserDefaults::bundleIdentifier(), "com.lumabrook.BundleTest");
        return;
    }
    ASSERT_TRUE(bundle);
    std::ofstream(output) << bundle->path() << "\n"
                          << bundle->resourcesPath() << "\n"
                          << bundle->bundleVersion().value_or("-") << "\n"
                          << tavrin::UserDefaults::bundleIdentifier() << "\n"
                          << Bundle::invocationPath() << "\n";
}

TEST(MainBundle, FoundFromTheExecutableInsideABundle) {
    tavrin::test::TempRoot temp;
    const std::filesystem::path bundle = temp.base() + "/Outer.app/Contents/Library/LoginItems/Probe.app";
    writeText(bundle / "Contents/Info.plist",
              infoPlist("<key>CFBundleIdentifier</key><string>com.lumabrook.Probe</string>"
                        "<key>CFBundleVersion</key><string>9.8.7</string>"));
    const auto executable = bundle / "Contents/probe";
    std::filesystem::copy_file(Bundle::executablePath(), executable);
    // Started through a link outside the bundle: the bundle is still found, as links are resolved.
    const std::string link = temp.base() + "/probe-link";
    std::filesystem::create_symlink(executable, link);

    const std::string output = temp.base() + "/probe.txt";
    const std::string command = std::string(kProbeOutput) + "='" + output + "' '" + link +
                                "' --gtest_filter=MainBundle.ReportsTheRunningProgramsBundle >/dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    std::ifstream in(output);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(text.str(), bundle.string() + "\n" + bundle.string() + "/Contents/Resources\n9.8.7\n" +
                              "com.lumabrook.Probe\n" + link + "\n");  // started by the link's path
}

}  // namespace
