// The program itself, started from the built tavrinPro.app under a temporary root and home
// (QT_QPA_PLATFORM=offscreen, no print queues, the update check pointed at a local server).
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "common/PropertyList.h"
#include "common/TavrinPreferences.h"
#include "common/UserPreferences.h"
#include "platform/process/ChildProcess.h"
#include "tests/support/TempRoot.h"
#include "tests/support/TestHttpServer.h"
#include "tests/tavrinPro/shell/ShellFixture.h"

namespace tavrin {
namespace {

TEST(ProgramTest, StartsFromItsBundleWritesTheDefaultsAndQuitsOnSigterm) {
    test::TempRoot temp;
    test::TestHttpServer server;
    server.set("/version.txt", 200, "55000");
    const std::string program = std::string(TAVRIN_BUNDLE_DIR) + "/tavrinPro.app/Contents/tavrinPro";
    ASSERT_TRUE(std::filesystem::exists(program));
    temp.writeFile(TavrinPreferences::kSystemPath,
                   "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>running</key><false/></dict></plist>");
    const std::string output = temp.base() + "/output.txt";
    platform::ChildProcess process;
    ASSERT_TRUE(process.start({program}, {.environment = {{"QT_QPA_PLATFORM", "offscreen"},
                                                          {"CUPS_SERVER", temp.base() + "/no-cups.sock"},
                                                          {"CUPS_SERVERROOT", temp.base() + "/cups"},
                                                          {"DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + temp.base() + "/no-bus"},
                                                          {"TAVRIN_UPDATE_VERSION_URL", server.url("/version.txt")}},
                                          .output = output,
                                          .errorToOutput = true}));
    ASSERT_TRUE(test::waitFor([&] { return temp.exists(UserPreferences::kPath) && server.requests() == 1; }));
    EXPECT_TRUE(temp.exists("/Library/Application Support/tavrinPro/printers.plist"));
    kill(process.pid(), SIGTERM);
    EXPECT_EQ(process.waitFor(std::chrono::seconds(30)), 0);

    std::ifstream in(output);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_NE(text.str().find("Initialized preferences and printer list for System Daemon: <TavrinPreferences: 0x"),
              std::string::npos)
        << text.str();
    EXPECT_NE(text.str().find("applicationDidFinishLaunching was called"), std::string::npos);
    // The service stays off: nothing was registered.
    EXPECT_FALSE(temp.exists("~/.config/autostart"));
    auto product = PropertyList::readDictionary(temp.path(TavrinPreferences::kSystemPath));
    ASSERT_TRUE(product);
    EXPECT_EQ(*product->at("running").asBool(), false);
}

}  // namespace
}  // namespace tavrin
