// The session login items (XDG autostart entries in a temporary home) and the login-item helper over
// them, with a stand-in status-bar bundle started and stopped for real.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "platform/apps/Applications.h"
#include "platform/loginitems/LoginItems.h"
#include "tavrinPro/LoginItemHelper.h"
#include "tests/support/TempRoot.h"
#include "tests/support/Wait.h"
#include "tests/tavrinPro/shell/ShellFixture.h"

namespace tavrin {
namespace {

namespace fs = std::filesystem;
using platform::Applications;
using platform::LoginItems;
using test::readLines;
using test::waitUntil;

class LoginItemsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Cleared so that LoginItems::folder() falls back to the temporary home's
        // .config/autostart, the folder autostart() assumes, and a value set elsewhere
        // (AddingKeepsOtherEntriesAndPicksAFreeName sets one) cannot move it.
        unsetenv("XDG_CONFIG_HOME");
        app_ = test::makeStandInAppBundle(temp_.base());
        base_ = app_ + "/Contents/Library/LoginItems";
        status_ = base_ + "/TavrinProStatus.app";
        log_ = temp_.base() + "/standin.log";
        // The overwrite flag replaces any earlier value, so every instance launched from here
        // inherits this fixture's log, and started() and the "ended" count read only this test's
        // launches.
        setenv("STANDIN_LOG", log_.c_str(), 1);
    }
    void TearDown() override {
        // Kills every status instance still running for this process's settings root, so a test
        // that fails midway leaves no process behind for the next one.
        for (pid_t pid :
             Applications::runningWithBundleIdentifier("com.lumabrook.TavrinProStatus", "TAVRIN_ROOT")) {
            kill(pid, SIGKILL);
        }
    }
    std::string autostart() const { return temp_.home() + "/.config/autostart"; }
    void writeEntry(const std::string& file, const std::string& text) const {
        // The temporary home starts without the autostart folder, so it is created before each
        // write.
        fs::create_directories(autostart());
        std::ofstream(autostart() + "/" + file) << text;
    }
    // Launches are asynchronous, so tests poll this count with waitUntil rather than reading it
    // once.
    size_t started() const {
        size_t count = 0;
        for (const auto& line : readLines(log_)) {
            count += line.starts_with("started") ? 1 : 0;
        }
        return count;
    }

    test::TempRoot temp_;
    std::string app_, base_, status_, log_;
};

TEST_F(LoginItemsTest, EntriesResolveToTheBundleTheyStart) {
    const std::string program = status_ + "/Contents/TavrinProStatus";
    struct Case {
        std::string text;
        std::optional<std::string> expected;
    } cases[] = {
        {"[Desktop Entry]\nExec=" + program + "\n", status_},
        {"[Desktop Entry]\nExec=\"" + program + "\" --flag %u\n", status_},
        {"[Desktop Entry]\nHidden=true\nExec=" + program + "\n", std::nullopt},
        {"[Desktop Entry]\nExec=" + status_ + "/Contents/Missing\n", std::nullopt},
        {"[Desktop Entry]\nExec=sh -c true\n", std::nullopt},
        {"[Other Group]\nExec=" + program + "\n", std::nullopt},
        {"[Desktop Entry]\nExec=/bin/sh\n", "/bin/sh"},
        {"[Desktop Entry]\nExec=\"/bin/sh\n", std::nullopt},
        {"[Desktop Entry]\nExec=env A=1 \"B=2 3\" " + program + " -x\n", status_},
        {"[Desktop Entry]\nExec=env A=1\n", std::nullopt},
    };
    // Only a [Desktop Entry] group that is not Hidden and names an existing program resolves.
    // Quotes, trailing arguments and an env prefix with its assignments are stepped over. A
    // program outside any bundle, such as /bin/sh, resolves to itself; an unclosed quote or an env
    // with no program gives nothing.
    for (const auto& c : cases) {
        EXPECT_EQ(LoginItems::resolve(c.text), c.expected) << c.text;
    }
    // Exec quoting survives awkward paths.
    for (std::string path : {"/a b/c", "/q\"uote/$x/`y`", "/back\\slash/100%"}) {
        // The paths carry a space, a quote, $, backticks, a backslash and %. Each must come back
        // unchanged, and with an environment the arguments are exactly env, NAME=value, then the
        // program.
        EXPECT_EQ(LoginItems::programOfExec(LoginItems::execValue(path)), path) << path;
        const std::string value = LoginItems::execValue(path, {{"TAVRIN_ROOT", path}});
        EXPECT_EQ(LoginItems::argumentsOfExec(value),
                  (std::vector<std::string>{"env", "TAVRIN_ROOT=" + path, path}));
        EXPECT_EQ(LoginItems::programOfExec(value), path) << value;
    }
}

TEST_F(LoginItemsTest, AddingKeepsOtherEntriesAndPicksAFreeName) {
    writeEntry("TavrinProStatus.desktop", "[Desktop Entry]\nExec=/bin/true\n");
    writeEntry("notes.txt", "not an entry");
    ASSERT_TRUE(LoginItems::add(status_));
    // The existing TavrinProStatus.desktop points elsewhere and is left as it was, so the two
    // additions take TavrinProStatus-2 and TavrinProStatus-3.
    ASSERT_TRUE(LoginItems::add(status_));
    EXPECT_EQ(readLines(autostart() + "/TavrinProStatus.desktop"),
              (std::vector<std::string>{"[Desktop Entry]", "Exec=/bin/true"}));
    // The session starts autostart entries in no order; the list is read in file-name order.
    const auto items = LoginItems::resolvedItems();
    // notes.txt is not an entry, so three items remain. TavrinProStatus-2.desktop sorts before
    // TavrinProStatus.desktop because '-' (0x2D) is below '.' (0x2E), which puts the /bin/true
    // entry last.
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(items[0].file, autostart() + "/TavrinProStatus-2.desktop");
    EXPECT_EQ(items[0].path, status_);
    EXPECT_EQ(items[1].file, autostart() + "/TavrinProStatus-3.desktop");
    EXPECT_EQ(items[1].path, status_);
    EXPECT_EQ(items[2].path, "/bin/true");
    EXPECT_TRUE(fs::exists(autostart() + "/notes.txt"));

    // XDG_CONFIG_HOME moves the folder.
    setenv("XDG_CONFIG_HOME", (temp_.base() + "/config").c_str(), 1);
    EXPECT_EQ(LoginItems::folder(), temp_.base() + "/config/autostart");
    // The new folder does not exist yet, so nothing is listed.
    EXPECT_TRUE(LoginItems::resolvedItems().empty());
}

TEST_F(LoginItemsTest, HelperComparesWholePathsAndRemovesByName) {
    LoginItemHelper helper(base_);
    EXPECT_FALSE(helper.checkStatusOfApp("TavrinProStatus.app"));

    // A copy of the application elsewhere: not this one, but removed by name all the same.
    const std::string copy = temp_.base() + "/elsewhere/TavrinProStatus.app";
    test::writeInfoPlist(copy, "TavrinProStatus");
    fs::copy_file(status_ + "/Contents/TavrinProStatus", copy + "/Contents/TavrinProStatus");
    helper.addAppAsLoginItem(copy);
    // checkStatusOfApp compares whole paths under base_, so the copy elsewhere does not count.
    // checkAppFromLoginItem needs the exact path, and a lower-cased path misses.
    EXPECT_FALSE(helper.checkStatusOfApp("TavrinProStatus.app"));
    EXPECT_TRUE(helper.checkAppFromLoginItem(copy));
    EXPECT_FALSE(helper.checkAppFromLoginItem(temp_.base() + "/elsewhere/tavrinprostatus.app"));

    // Registering without start adds the item and launches nothing; two items still answer YES.
    helper.registerLoginItem("TavrinProStatus.app", false);
    // Each registration adds its own entry, giving three items together with the copy.
    helper.registerLoginItem("TavrinProStatus.app", false);
    EXPECT_TRUE(helper.checkStatusOfApp("TavrinProStatus.app"));
    EXPECT_FALSE(helper.isAppRunning("TavrinProStatus.app"));
    // Started at login, the application gets this process's settings root.
    const std::string entry = LoginItems::resolvedItems().back().file;
    // The fourth line of the newest entry must carry the quoted env assignment of this process's
    // root.
    EXPECT_NE(readLines(entry)[3].find("env \"TAVRIN_ROOT=" + temp_.root() + "\""), std::string::npos)
        << readLines(entry)[3];
    EXPECT_EQ(started(), 0u);

    helper.deleteAppAsLoginItemByName("tavrinprostatus");  // case-sensitive: nothing goes
    // The lower-case name matches nothing, so all three entries stay.
    EXPECT_EQ(LoginItems::resolvedItems().size(), 3u);
    // Removal by name also takes the copy elsewhere, leaving no entries.
    helper.unregisterLoginItem("TavrinProStatus.app");
    EXPECT_TRUE(LoginItems::resolvedItems().empty());
    // Nothing left to remove or stop: nothing changes.
    helper.unregisterLoginItem("TavrinProStatus.app");
    EXPECT_TRUE(LoginItems::resolvedItems().empty());
}

TEST_F(LoginItemsTest, HelperStartsFindsAndStopsEveryInstance) {
    LoginItemHelper helper(base_);
    // The name loses a trailing .app and gets the fixed prefix; a name without .app only gets the
    // prefix.
    EXPECT_EQ(LoginItemHelper::bundleIdentifierForName("TavrinProStatus.app"),
              "com.lumabrook.TavrinProStatus");
    EXPECT_EQ(LoginItemHelper::bundleIdentifierForName("Plain"), "com.lumabrook.Plain");

    helper.registerLoginItem("TavrinProStatus.app", true);
    ASSERT_TRUE(waitUntil([&] { return started() == 1; }));
    EXPECT_TRUE(helper.isAppRunning("TavrinProStatus.app"));
    // startApp launches again even though an instance is already running, so two processes match
    // the identifier.
    helper.startApp("TavrinProStatus.app");
    ASSERT_TRUE(waitUntil([&] { return started() == 2; }));
    EXPECT_EQ(
        Applications::runningWithBundleIdentifier("com.lumabrook.TavrinProStatus", "TAVRIN_ROOT").size(), 2u);
    EXPECT_FALSE(helper.isAppRunning("Other.app"));

    // Unregistering removes the entry and stops both instances, each of which logs one "ended"
    // line.
    helper.unregisterLoginItem("TavrinProStatus.app");
    EXPECT_FALSE(helper.checkStatusOfApp("TavrinProStatus.app"));
    ASSERT_TRUE(waitUntil([&] { return !helper.isAppRunning("TavrinProStatus.app"); }));
    size_t ended = 0;
    for (const auto& line : readLines(log_)) {
        ended += line.starts_with("ended") ? 1 : 0;
    }
    EXPECT_EQ(ended, 2u);

    // A bundle that does not exist cannot be launched, and launch reports false.
    EXPECT_FALSE(Applications::launch(temp_.base() + "/Missing.app"));
}

// An instance running for another settings root is another user's session as far as this one goes:
// neither found nor stopped.
TEST_F(LoginItemsTest, InstancesOfAnotherRootAreLeftAlone) {
    LoginItemHelper helper(base_);
    const std::string ownRoot = std::getenv("TAVRIN_ROOT");
    // The other root is set only around startApp, so just that launch inherits it; the checks that
    // follow run with the own root restored.
    setenv("TAVRIN_ROOT", (temp_.base() + "/other-root").c_str(), 1);
    helper.startApp("TavrinProStatus.app");
    setenv("TAVRIN_ROOT", ownRoot.c_str(), 1);
    ASSERT_TRUE(waitUntil([&] { return started() == 1; }));
    EXPECT_FALSE(helper.isAppRunning("TavrinProStatus.app"));
    // The other root's instance is neither found nor stopped, so it is looked up under that root
    // and killed here, since TearDown searches only the own root.
    helper.unregisterLoginItem("TavrinProStatus.app");
    setenv("TAVRIN_ROOT", (temp_.base() + "/other-root").c_str(), 1);
    const auto others =
        Applications::runningWithBundleIdentifier("com.lumabrook.TavrinProStatus", "TAVRIN_ROOT");
    setenv("TAVRIN_ROOT", ownRoot.c_str(), 1);
    EXPECT_EQ(others.size(), 1u);
    for (pid_t pid : others) {
        kill(pid, SIGKILL);
    }
}

}  // namespace
}  // namespace tavrin
