// The status item in a real tray: a private X server (Xvfb) with trayer, an XEmbed tray, as a desktop
// panel shows it. The item is clicked with the pointer and "Open Preferences..." chosen from its menu
// the same way (Qt keeps popup menus out of the accessibility tree; the menu's items are checked
// one by one in the offscreen tests). Screenshots of the item and of its open menu go into the build
// folder's screenshots/.
#include <gtest/gtest.h>

#include <fstream>
#include <optional>

#include "tests/ProStatusBar/StatusProcess.h"
#include "tests/support/Wait.h"
#include "tests/support/XSession.h"

namespace tavrin::test {
namespace {

using Rectangle = XSession::Rectangle;

constexpr const char* kProgram = "TavrinProStatus";

// The open menu: a larger window of the program.
std::optional<Rectangle> openMenu(const XSession& x) {
    for (const Rectangle& window : x.windowsOf(kProgram)) {
        if (window.width > 64) {
            return window;
        }
    }
    return std::nullopt;
}

std::string sharedPrinter(const std::string& name, bool shared) {
    return "<key>" + name + "</key><dict><key>NAME</key><string>" + name +
           "</string><key>TYPE</key><string>LOCAL</string>" +
           (shared ? "<key>SHARING</key><string>YES</string>" : "") + "</dict>";
}

class TavrinProStatusTrayTest : public ::testing::Test {
protected:
    // Starts the program in the session with the service on, the item wanted and two shared printers,
    // waits for its icon in the tray and clicks it.
    void startAndOpenMenu(StatusProcess& status, const std::string& screenshotPrefix) {
        ASSERT_TRUE(x_.isRunning()) << x_.error();
        writePlist(status.preferencesPath(), "<key>running</key><true/>");
        writePlist(status.userPreferencesPath(), "<key>statusBarEnabled</key><true/>");
        writePlist(status.printersPath(), sharedPrinter("Office Laser", true) +
                                              sharedPrinter("Hall Inkjet", true) +
                                              sharedPrinter("Not Shared", false));
        ASSERT_TRUE(status.start(x_.environment()));

        std::optional<Rectangle> icon;
        ASSERT_TRUE(waitUntil([&] { return (icon = x_.trayIconOf(kProgram)).has_value(); }, 30000))
            << "no tray icon\n"
            << x_.runTool({"xwininfo", "-root", "-tree"}).output << status.log();
        // The panel grows and moves as it takes the icon in: wait until the icon keeps its place.
        ASSERT_TRUE(waitUntil(
            [&] {
                const auto before = x_.trayIconOf(kProgram);
                waitUntil([] { return false; }, 300);
                icon = x_.trayIconOf(kProgram);
                return before && icon && before->x == icon->x && before->y == icon->y;
            },
            30000));
        if (!screenshotPrefix.empty()) {
            EXPECT_FALSE(x_.screenshot(screenshotPrefix + "-item").empty());
        }

        // A click on the item opens its menu (a click that lands while the panel still settles is
        // repeated on the icon's new place).
        ASSERT_TRUE(waitUntil(
            [&] {
                if (const auto now = x_.trayIconOf(kProgram)) {
                    x_.click(*now);
                }
                return waitUntil([&] { return openMenu(x_).has_value(); }, 5000);
            },
            30000))
            << "the click opened no menu";
        menu_ = *openMenu(x_);
    }

    // Chooses "Open Preferences...", the menu's last item, with a click just above the menu's bottom
    // edge; the menu then closes. A click that lands while the menu still settles is repeated.
    void chooseOpenPreferences() {
        EXPECT_TRUE(waitUntil(
            [&] {
                const auto menu = openMenu(x_);
                if (!menu) {
                    return true;
                }
                x_.click(menu->x + menu->width / 2, menu->y + menu->height - 12);
                return waitUntil([&] { return !openMenu(x_).has_value(); }, 5000);
            },
            30000))
            << "the menu stays open";
    }

    XSession x_{{.tray = true}};
    Rectangle menu_;
};

TEST_F(TavrinProStatusTrayTest,
       TheItemShowsInTheTrayAndAClickOpensItsMenuWhoseOpenPreferencesStartsTheApplication) {
    StatusProcess status;
    startAndOpenMenu(status, "status");
    if (HasFatalFailure()) {
        return;
    }
    // The fixed items alone make a menu about two lines high; the two printer lines (the unshared
    // printer has none) and their separator make it about twice as high.
    EXPECT_GT(menu_.height, 70) << "the two printer lines";
    EXPECT_FALSE(x_.screenshot("status-menu").empty());

    chooseOpenPreferences();
    std::string launched;
    EXPECT_TRUE(waitUntil([&] {
        std::ifstream in(status.launchedPath());
        std::getline(in, launched);
        return !launched.empty();
    })) << status.log();
    EXPECT_NE(launched, std::to_string(status.pid())) << "a new process";
    EXPECT_TRUE(status.waitForLog("Launching app at path: " + status.applicationBundle())) << status.log();

    status.terminate();
    EXPECT_EQ(status.waitForExit(), 0) << status.log();
}

TEST_F(TavrinProStatusTrayTest, OpenPreferencesFromACopyOutsideAnyApplicationFindsNoApplication) {
    StatusProcess status(/*insideApplication=*/false);
    startAndOpenMenu(status, "");
    if (HasFatalFailure()) {
        return;
    }
    chooseOpenPreferences();
    EXPECT_TRUE(status.waitForLog("No app found to launch.")) << status.log();
    EXPECT_EQ(status.countInLog("Launching app at path"), 0u);
    status.terminate();
    EXPECT_EQ(status.waitForExit(), 0) << status.log();
}

}  // namespace
}  // namespace tavrin::test
