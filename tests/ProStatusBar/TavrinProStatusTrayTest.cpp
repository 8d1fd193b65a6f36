// The status item in a real tray: a private X server (Xvfb) with trayer, an XEmbed tray, as a desktop
// panel shows it. The item is clicked with the pointer, its menu read through the accessibility tree
// and "Open Preferences..." chosen from it; screenshots of the item and of its open menu go into the
// build folder's screenshots/. (Qt keeps popup menus out of the accessibility tree, so the menu is
// driven with the pointer and the keyboard; its content is checked item by item in the offscreen tests.)
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>

#include "tests/ProStatusBar/StatusProcess.h"
#include "tests/support/XSession.h"

namespace tavrin::test {
namespace {

struct Rectangle {
    int x = 0, y = 0, width = 0, height = 0;
};

// The program's top-level windows as `xwininfo -root -tree` lists them (named after the program), with
// their place on the screen: the tray icon embedded in the panel, and the menu while it is open.
std::vector<Rectangle> programWindows(const XSession& x) {
    static const std::regex line(
        R"re("TavrinProStatus": \("TavrinProStatus" "TavrinProStatus"\)\s+(\d+)x(\d+)[+-]\d+[+-]\d+\s+\+(-?\d+)\+(-?\d+))re");
    std::vector<Rectangle> windows;
    const std::string tree = x.runTool({"xwininfo", "-root", "-tree"}, 10).output;
    for (std::sregex_iterator it(tree.begin(), tree.end(), line), end; it != end; ++it) {
        windows.push_back(
            {std::stoi((*it)[3]), std::stoi((*it)[4]), std::stoi((*it)[1]), std::stoi((*it)[2])});
    }
    return windows;
}

// The tray icon: a small window inside trayer's panel at the top of the screen.
std::optional<Rectangle> trayIcon(const XSession& x) {
    for (const Rectangle& window : programWindows(x)) {
        if (window.width <= 64 && window.height <= 64 && window.y < 32) {
            return window;
        }
    }
    return std::nullopt;
}

// The open menu: a larger window of the program.
std::optional<Rectangle> openMenu(const XSession& x) {
    for (const Rectangle& window : programWindows(x)) {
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
        ASSERT_TRUE(waitUntil([&] { return (icon = trayIcon(x_)).has_value(); }, 30000))
            << "no tray icon\n"
            << x_.runTool({"xwininfo", "-root", "-tree"}).output << status.log();
        // The panel grows and moves as it takes the icon in: wait until the icon keeps its place.
        ASSERT_TRUE(waitUntil(
            [&] {
                const auto before = trayIcon(x_);
                waitUntil([] { return false; }, 300);
                icon = trayIcon(x_);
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
                if (const auto now = trayIcon(x_)) {
                    x_.runTool({"xdotool", "mousemove", std::to_string(now->x + now->width / 2),
                                std::to_string(now->y + now->height / 2), "click", "1"});
                }
                return waitUntil([&] { return openMenu(x_).has_value(); }, 5000);
            },
            30000))
            << "the click opened no menu";
        menu_ = *openMenu(x_);
    }

    // Chooses "Open Preferences...", the menu's last item, with the keyboard: Up from no selection
    // selects the last item, Return chooses it; the menu then closes.
    void chooseOpenPreferences() {
        ASSERT_EQ(x_.runTool({"xdotool", "key", "Up", "Return"}).exitCode, 0);
        EXPECT_TRUE(waitUntil([&] { return !openMenu(x_).has_value(); }, 20000)) << "the menu stays open";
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
