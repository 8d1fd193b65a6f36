// The program itself, started from the built tavrinPro.app under a temporary root and home
// (QT_QPA_PLATFORM=offscreen, no print queues, the update check pointed at a local server).
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <fstream>

#include "common/PropertyList.h"
#include "common/TavrinPreferences.h"
#include "common/UserPreferences.h"
#include "platform/apps/Applications.h"
#include "platform/loginitems/LoginItems.h"
#include "platform/process/ChildProcess.h"
#include "tests/support/TempRoot.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestHttpServer.h"
#include "tests/support/Wait.h"
#include "tests/tavrinPro/shell/ShellFixture.h"

namespace tavrin {
namespace {

const std::string kProgram = test::tavrinProProgram();

platform::ChildProcess::Setup setupFor(const test::TempRoot& temp, const test::TestHttpServer& server) {
    auto environment = test::isolatedProgramEnvironment(temp.base(), server.url("/version.txt"));
    environment.emplace_back("QT_QPA_PLATFORM", "offscreen");
    return {.environment = std::move(environment),
            .output = temp.base() + "/output.txt",
            .appendOutput = true,
            .errorToOutput = true};
}

// How many update checks the program's output says came back empty.
int skippedChecks(const test::TempRoot& temp) {
    std::ifstream in(temp.base() + "/output.txt");
    int count = 0;
    for (std::string line; std::getline(in, line);) {
        count += line.find("We got nothing back, let's skip") != std::string::npos ? 1 : 0;
    }
    return count;
}

TEST(ProgramTest, StartsFromItsBundleWritesTheDefaultsAndQuitsOnSigterm) {
    test::TempRoot temp;
    test::TestHttpServer server;
    server.set("/version.txt", 200, "55000");
    const std::string program = kProgram;
    ASSERT_TRUE(std::filesystem::exists(program));
    temp.writeFile(TavrinPreferences::kSystemPath, test::preferencesXml(false));
    const std::string output = temp.base() + "/output.txt";
    platform::ChildProcess process;
    ASSERT_TRUE(process.start({program}, setupFor(temp, server)));
    ASSERT_TRUE(
        test::waitUntil([&] { return temp.exists(UserPreferences::kPath) && server.requests() == 1; }));
    EXPECT_TRUE(temp.exists("/Library/Application Support/tavrinPro/printers.plist"));
    kill(process.pid(), SIGTERM);
    EXPECT_EQ(process.waitFor(std::chrono::seconds(30)), 0);

    const std::string text = test::fileContents(output);
    EXPECT_NE(text.find("Initialized preferences and printer list for System Daemon: <TavrinPreferences: 0x"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("applicationDidFinishLaunching was called"), std::string::npos);
    // The service stays off: nothing was registered.
    EXPECT_FALSE(temp.exists("~/.config/autostart"));
    auto product = PropertyList::readDictionary(temp.path(TavrinPreferences::kSystemPath));
    ASSERT_TRUE(product);
    EXPECT_EQ(*product->at("running").asBool(), false);
}

// With the service on (the default of a first launch), the real status-bar application in the bundle
// is registered and started once; a second launch starts nothing more.
TEST(ProgramTest, ServiceOnStartsTheStatusApplicationOfItsBundleOnce) {
    test::TempRoot temp;
    test::TestHttpServer server;
    const std::string status =
        std::string(TAVRIN_BUNDLE_DIR) + "/tavrinPro.app/Contents/Library/LoginItems/TavrinProStatus.app";
    ASSERT_TRUE(std::filesystem::exists(status + "/Contents/TavrinProStatus"));
    auto running = [] {
        return platform::Applications::runningWithBundleIdentifier("com.lumabrook.TavrinProStatus",
                                                                   "TAVRIN_ROOT");
    };
    ASSERT_TRUE(running().empty());
    for (int launch = 0; launch < 2; ++launch) {
        platform::ChildProcess process;
        ASSERT_TRUE(process.start({kProgram}, setupFor(temp, server)));
        ASSERT_TRUE(test::waitUntil([&] { return server.requests() == launch + 1 && !running().empty(); }));
        // The launch is over once its update check has had its answer (none here: a 404).
        ASSERT_TRUE(test::waitUntil([&] { return skippedChecks(temp) == launch + 1; }));
        kill(process.pid(), SIGTERM);
        EXPECT_EQ(process.waitFor(std::chrono::seconds(30)), 0);
        const auto items = platform::LoginItems::resolvedItems();
        ASSERT_EQ(items.size(), 1u);
        EXPECT_EQ(items[0].path, status);
        EXPECT_EQ(running().size(), 1u);  // the status application runs on after the window's end
    }
    const pid_t statusPid = running().front();
    kill(statusPid, SIGTERM);
    EXPECT_TRUE(test::waitUntil([&] { return running().empty(); }));
}

}  // namespace
}  // namespace tavrin
