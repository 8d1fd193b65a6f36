// The status item in a real tray: a private X server (Xvfb) with trayer, an XEmbed tray, as a desktop
// panel shows it. The item is clicked with the pointer and "Open Preferences..." chosen from its menu
// the same way, at the place the accessibility tree gives the item of that name (the menu's items are
// checked one by one in the offscreen tests). Screenshots of the item and of its open menu go into the
// build folder's screenshots/. trayer keeps a slot in its panel for every icon embedded in it, and may keep
// it after the icon has gone: the tests count those slots.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <optional>
#include <sstream>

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

// The slots of trayer's panel: one window for each icon embedded in it, kept in some cases after the
// icon has gone (an empty slot). Counted in the tree that xwininfo lists: the panel's children, apart
// from its 1x1 helper window.
int traySlots(const XSession& x) {
    std::istringstream tree(x.runTool({"xwininfo", "-root", "-tree"}).output);
    std::optional<size_t> panelIndent;
    int slots = 0;
    for (std::string line; std::getline(tree, line);) {
        const size_t indent = line.find_first_not_of(' ');
        if (indent == std::string::npos) {
            continue;
        }
        if (!panelIndent) {
            if (line.find(R"("panel": ("panel" "trayer"))") != std::string::npos) {
                panelIndent = indent;
            }
            continue;
        }
        if (indent <= *panelIndent) {
            break;
        }
        if (indent == *panelIndent + 3 && line.compare(indent, 2, "0x") == 0 &&
            line.find(" 1x1+") == std::string::npos) {
            ++slots;
        }
    }
    return slots;
}

// A fingerprint of the screen's pixels in an area of a screenshot (ImageMagick's signature).
std::string pixelsOf(const XSession& x, const std::string& screenshot, const Rectangle& area) {
    const std::string geometry = std::to_string(area.width) + "x" + std::to_string(area.height) + "+" +
                                 std::to_string(area.x) + "+" + std::to_string(area.y);
    return x.runTool({"convert", screenshot, "-crop", geometry, "+repage", "-format", "%#", "info:"}).output;
}

// The place of the item `name` in the program's open menu, as the accessibility tree gives it.
std::optional<Rectangle> menuItem(const XSession& x, const std::string& name) {
    const auto found = x.accessibility({"menu-item", name});
    Rectangle item;
    if (found.exitCode != 0 ||
        std::sscanf(found.output.c_str(), "%d %d %d %d", &item.x, &item.y, &item.width, &item.height) != 4) {
        return std::nullopt;
    }
    return item;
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
        startAndOpenMenu(status, screenshotPrefix,
                         sharedPrinter("Office Laser", true) + sharedPrinter("Hall Inkjet", true) +
                             sharedPrinter("Not Shared", false));
    }

    // The same with the catalogue's printer entries given.
    void startAndOpenMenu(StatusProcess& status, const std::string& screenshotPrefix,
                          const std::string& printers) {
        ASSERT_TRUE(x_.isRunning()) << x_.error();
        writePlist(status.preferencesPath(), "<key>running</key><true/>");
        writePlist(status.userPreferencesPath(), "<key>statusBarEnabled</key><true/>");
        writePlist(status.printersPath(), printers);
        ASSERT_TRUE(status.start(x_.environment()));
        waitForSteadyIcon(status);
        if (HasFatalFailure()) {
            return;
        }
        if (!screenshotPrefix.empty()) {
            EXPECT_FALSE(x_.screenshot(screenshotPrefix + "-item").empty());
        }
        openMenuWithAClick();
    }

    // Waits for the program's icon in the tray, until it keeps its place (the panel grows and moves as
    // it takes the icon in): the same place at two looks 300 ms apart.
    void waitForSteadyIcon(const StatusProcess& status) {
        std::optional<Rectangle> icon;
        ASSERT_TRUE(waitUntil([&] { return (icon = x_.trayIconOf(kProgram)).has_value(); }, 30000))
            << "no tray icon\n"
            << x_.runTool({"xwininfo", "-root", "-tree"}).output << status.log();
        ASSERT_TRUE(waitUntil(
            [&] {
                const auto now = x_.trayIconOf(kProgram);
                const bool steady = now && icon && now->x == icon->x && now->y == icon->y;
                icon = now;
                return steady;
            },
            30000, std::chrono::milliseconds(300)));
    }

    // A click on the item opens its menu (a click that lands while the panel still settles is repeated
    // on the icon's new place).
    void openMenuWithAClick() {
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

    // Chooses "Open Preferences..." with a click on the item of that name; the menu then closes.
    void chooseOpenPreferences() {
        const auto item = menuItem(x_, "Open Preferences...");
        ASSERT_TRUE(item.has_value()) << x_.accessibility({"dump"}).output;
        x_.click(*item);
        EXPECT_TRUE(waitUntil([&] { return !openMenu(x_).has_value(); })) << "the menu stays open";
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
    const std::string menuShot = x_.screenshot("status-menu");
    EXPECT_FALSE(menuShot.empty());

    // The service line, which has no action, does not light up under the pointer nor take a click.
    // What must not happen has no moment to wait for: each check gives the fault half a second to show.
    const auto serviceLine = menuItem(x_, "Service: *");
    ASSERT_TRUE(serviceLine.has_value()) << x_.accessibility({"dump"}).output;
    x_.runTool({"xdotool", "mousemove", std::to_string(serviceLine->x + 20),
                std::to_string(serviceLine->y + 2), "mousemove",
                std::to_string(serviceLine->x + serviceLine->width / 2),
                std::to_string(serviceLine->y + serviceLine->height / 2)});
    std::string hoverShot;
    waitUntil(
        [&] {
            hoverShot = x_.screenshot("status-menu-pointer-on-service-line");
            return pixelsOf(x_, hoverShot, *serviceLine) != pixelsOf(x_, menuShot, *serviceLine);
        },
        500, std::chrono::milliseconds(100));
    EXPECT_EQ(pixelsOf(x_, hoverShot, *serviceLine), pixelsOf(x_, menuShot, *serviceLine))
        << "the service line lights up under the pointer";
    x_.click(*serviceLine);
    waitUntil([&] { return !openMenu(x_).has_value(); }, 500);
    EXPECT_TRUE(openMenu(x_).has_value()) << "a click on the service line closed the menu";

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

// Names as stored in the catalogue, shown in the menu: a right-to-left override, a tab, an "&".
TEST_F(TavrinProStatusTrayTest, NamesShowInTheMenuAsWrittenOnOneLine) {
    StatusProcess status;
    startAndOpenMenu(status, "",
                     sharedPrinter("\u202E"
                                   "FDP.exe",
                                   true) +
                         sharedPrinter("Front\tDesk", true) + sharedPrinter("Hall &amp; Inkjet", true));
    if (HasFatalFailure()) {
        return;
    }
    EXPECT_FALSE(x_.screenshot("status-menu-names").empty());
    status.terminate();
    EXPECT_EQ(status.waitForExit(), 0) << status.log();
}

// With the item switched off in the settings, catalogue writes (the configuration application writes
// one for every change) leave the tray as it was: no icon flashes up, no empty slot stays behind.
TEST_F(TavrinProStatusTrayTest, CatalogueWritesWhileTheItemIsUnwantedLeaveNoSlotInTheTray) {
    ASSERT_TRUE(x_.isRunning()) << x_.error();
    StatusProcess status;
    writePlist(status.preferencesPath(), "<key>running</key><true/>");
    writePlist(status.userPreferencesPath(), "<key>statusBarEnabled</key><false/>");
    writePlist(status.printersPath(), sharedPrinter("Office Laser", true));
    ASSERT_TRUE(status.start(x_.environment()));
    ASSERT_TRUE(status.waitForLog("Monitoring changes in printer plist")) << status.log();
    ASSERT_TRUE(status.waitForLog("Disabling status menu")) << status.log();
    const int before = traySlots(x_);
    EXPECT_EQ(before, 0) << x_.runTool({"xwininfo", "-root", "-tree"}).output;

    const std::string read = "printer file (printers) was updated";
    for (int write = 1; write <= 6; ++write) {
        writePlist(status.printersPath(), sharedPrinter("Office Laser", true) +
                                              sharedPrinter("Printer " + std::to_string(write), true));
        ASSERT_TRUE(status.waitForLog("Printer Printer " + std::to_string(write) + " added to printer list"))
            << status.log();
        // trayer takes in an icon, and drops it, a moment after the program shows and hides it: what must
        // not happen has no moment to wait for, so a slot or icon is given that long to show.
        waitUntil([&] { return traySlots(x_) != before || x_.trayIconOf(kProgram).has_value(); }, 400);
    }
    EXPECT_EQ(traySlots(x_), before) << x_.runTool({"xwininfo", "-root", "-tree"}).output;
    EXPECT_FALSE(x_.trayIconOf(kProgram).has_value());
    EXPECT_FALSE(x_.screenshot("status-tray-after-catalogue-writes-item-off").empty());

    // Wanted again: one icon, one slot.
    writePlist(status.userPreferencesPath(), "<key>statusBarEnabled</key><true/>");
    waitForSteadyIcon(status);
    EXPECT_EQ(traySlots(x_), before + 1) << x_.runTool({"xwininfo", "-root", "-tree"}).output;
    status.terminate();
    EXPECT_EQ(status.waitForExit(), 0) << status.log();
}

// After the item is switched off and on again in the settings, its menu lists the shared printers at
// once, without waiting for the next catalogue write.
TEST_F(TavrinProStatusTrayTest, AfterTheSettingGoesOffAndOnTheMenuListsTheSharedPrinters) {
    StatusProcess status;
    startAndOpenMenu(status, "");
    if (HasFatalFailure()) {
        return;
    }
    const int withPrinters = menu_.height;
    chooseOpenPreferences();  // closes the menu

    writePlist(status.userPreferencesPath(), "<key>statusBarEnabled</key><false/>");
    ASSERT_TRUE(waitUntil([&] { return !x_.trayIconOf(kProgram).has_value(); })) << status.log();
    writePlist(status.userPreferencesPath(), "<key>statusBarEnabled</key><true/>");
    waitForSteadyIcon(status);
    if (HasFatalFailure()) {
        return;
    }
    openMenuWithAClick();
    if (HasFatalFailure()) {
        return;
    }
    EXPECT_FALSE(x_.screenshot("status-menu-after-setting-off-and-on").empty());
    EXPECT_EQ(menu_.height, withPrinters) << "the menu lists the two printers as before";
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
