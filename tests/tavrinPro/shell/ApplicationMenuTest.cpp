// The application menu as a user meets it: the program from its bundle on a real X server, its menu
// opened and chosen through the accessibility tree, the quit shortcut typed with xdotool.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "common/TavrinPreferences.h"
#include "platform/process/ChildProcess.h"
#include "tests/support/TempRoot.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestHttpServer.h"
#include "tests/support/Wait.h"
#include "tests/support/XSession.h"
#include "tests/tavrinPro/shell/ShellFixture.h"

namespace tavrin {
namespace {

using test::fileContents;

TEST(ApplicationMenuTest, MenuItemsReachTheDelegateAndTheShortcutQuits) {
    test::XSession x;
    ASSERT_TRUE(x.isRunning()) << x.error();
    test::TempRoot temp;
    test::TestHttpServer server;
    temp.writeFile(TavrinPreferences::kSystemPath, test::preferencesXml(false));
    auto environment = x.environment();
    const auto isolated = test::isolatedProgramEnvironment(temp.base(), server.url("/version.txt"));
    environment.insert(environment.end(), isolated.begin(), isolated.end());
    const std::string output = temp.base() + "/output.txt";
    const auto settingsBefore = temp.readFile(TavrinPreferences::kSystemPath);
    platform::ChildProcess program;
    ASSERT_TRUE(program.start({test::tavrinProProgram()},
                              {.environment = environment, .output = output, .errorToOutput = true}));
    ASSERT_EQ(x.accessibility({"wait", "menu item", "tavrin", "25"}).exitCode, 0)
        << fileContents(output) << x.accessibility({"dump"}).output;
    ASSERT_TRUE(test::waitUntil([&] { return server.requests() == 1; }));

    ASSERT_EQ(x.accessibility({"press", "menu item", "tavrin"}).exitCode, 0);
    for (const char* item : {"Open Preferences", "Reset...", "Quit tavrin"}) {
        EXPECT_EQ(x.accessibility({"wait", "menu item", item, "25"}).exitCode, 0)
            << item << x.accessibility({"dump"}).output;
    }
    x.screenshot("shell-application-menu");
    ASSERT_EQ(x.accessibility({"press", "menu item", "Open Preferences"}).exitCode, 0);
    EXPECT_TRUE(test::waitUntil([&] {
        return fileContents(output).find("Received request to display main window") != std::string::npos;
    }));

    // The usual quit shortcut ends only the application, with status 0, writing nothing.
    const auto center = x.accessibility({"center", "table", "Printers"});
    ASSERT_EQ(center.exitCode, 0);
    int cx = 0, cy = 0;
    std::istringstream(center.output) >> cx >> cy;
    ASSERT_TRUE(x.click(cx, cy));
    // The shortcut goes to the window that has the keyboard: typed once the window manager has made it
    // the active one (--sync waits for that).
    ASSERT_EQ(x.runTool({"xdotool", "search", "--onlyvisible", "--name", "^tavrin PRO$", "windowactivate",
                         "--sync", "%1"})
                  .exitCode,
              0);
    ASSERT_EQ(x.runTool({"xdotool", "key", "--clearmodifiers", "ctrl+q"}).exitCode, 0);
    EXPECT_EQ(program.waitFor(std::chrono::seconds(30)), 0) << fileContents(output);
    EXPECT_NE(fileContents(output).find("Received request to stop tavrin"), std::string::npos);
    EXPECT_EQ(temp.readFile(TavrinPreferences::kSystemPath), settingsBefore);
}

}  // namespace
}  // namespace tavrin
