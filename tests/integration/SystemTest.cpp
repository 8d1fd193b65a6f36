// The whole system as a user meets it: a private X session with a tray, a test cupsd with one queue, the
// test network with its avahi-daemon, the print daemon run as its service manager runs it (started again
// whenever it ends), and the configuration application started from its bundle. The test drives the
// window through the real X server (the accessibility tree and the pointer) and checks what a user would
// see: the window's table, the Bonjour advertisements, the status item in the tray, the printed job.
// A screenshot of the whole screen follows each step (<build>/screenshots/system-*.png).
#include <dirent.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "platform/process/ChildProcess.h"
#include "tests/integration/DaemonProcess.h"
#include "tests/support/TestCups.h"
#include "tests/support/TestDocuments.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestNetwork.h"
#include "tests/support/Wait.h"
#include "tests/support/XSession.h"

namespace fs = std::filesystem;

namespace tavrin::test {
namespace {

// The conditions ask other programs (avahi-browse, the X server's tools): asked every 100 ms.
constexpr auto kPoll = std::chrono::milliseconds(100);

// This user's processes whose executable is `executable` and whose TAVRIN_ROOT is `root`: programs of
// this test only, whoever started them.
std::vector<pid_t> processesOf(const std::string& executable, const std::string& root) {
    std::vector<pid_t> found;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        std::error_code error;
        if (fs::read_symlink(entry.path() / "exe", error) != executable || error) {
            continue;
        }
        const std::string environment = fileContents(entry.path() / "environ");
        if (environment.find(std::string("TAVRIN_ROOT=") + root + '\0') != std::string::npos) {
            found.push_back(std::stoi(name));
        }
    }
    return found;
}

class SystemTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why;
        if (!TestNetwork::canRun(&why) || !XSession::canRun(&why)) {
            GTEST_SKIP() << why;
        }
        ASSERT_TRUE(x_.isRunning()) << x_.error();
        ASSERT_TRUE(net_.start()) << net_.error();
        ASSERT_TRUE(cups_.isRunning()) << cups_.errorLog();
        ASSERT_TRUE(cups_.addQueue("Laser"));
        ASSERT_TRUE(daemon_.startSupervised(net_));
    }

    void TearDown() override {
        app_.stop(std::chrono::seconds(3));
        for (pid_t pid : processesOf(statusExecutable_, daemon_.root())) {
            ::kill(pid, SIGKILL);
        }
    }

    // Starts the configuration application from its bundle under the daemon's root and home.
    void startApplication() {
        auto env = x_.environment();
        env.insert(env.end(), {{"TAVRIN_ROOT", daemon_.root()},
                               {"HOME", daemon_.home()},
                               {"XDG_CONFIG_HOME", daemon_.home() + "/.config"},
                               // no network fetch from the update check at launch
                               {"TAVRIN_UPDATE_VERSION_URL", "http://127.0.0.1:9/version"},
                               {"TAVRIN_UPDATE_DOWNLOAD_URL", "http://127.0.0.1:9/"}});
        ASSERT_TRUE(app_.start({appExecutable_}, {.environment = env,
                                                  .input = "/dev/null",
                                                  .output = daemon_.home() + "/tavrinPro.log",
                                                  .errorToOutput = true}));
        ASSERT_EQ(x_.accessibility({"wait", "frame", "tavrin PRO", "30"}).exitCode, 0)
            << fileContents(daemon_.home() + "/tavrinPro.log");
    }

    // What avahi-browse sees of the daemon's printers in the test network, resolved, with the names'
    // escapes ("\032" for a blank) undone.
    std::string advertised() const {
        const std::string escaped = net_.run({"avahi-browse", "-rtp", "_ipp._tcp"}).output;
        std::string text;
        for (size_t i = 0; i < escaped.size(); ++i) {
            if (escaped[i] == '\\' && i + 3 < escaped.size() && std::isdigit(escaped[i + 1])) {
                text += static_cast<char>(std::stoi(escaped.substr(i + 1, 3)));
                i += 3;
            } else {
                text += escaped[i];
            }
        }
        return text;
    }

    // Whether a resolved advertisement's name begins with `name` (a CUPS queue's ends in an ellipsis).
    bool advertises(const std::string& name) const {
        return advertised().find("\n=;lo;IPv4;" + name) != std::string::npos;
    }

    bool statusItemRuns() const { return !processesOf(statusExecutable_, daemon_.root()).empty(); }
    bool statusItemInTray() const { return x_.trayIconOf("TavrinProStatus").has_value(); }

    void screenshot(const std::string& step) const { EXPECT_FALSE(x_.screenshot("system-" + step).empty()); }

    std::string dump() const { return x_.accessibility({"dump"}).output; }

    // The middle of an object of the window, from the accessibility tree.
    std::optional<std::pair<int, int>> centerOf(const std::string& role, const std::string& name) const {
        const auto result = x_.accessibility({"center", role, name});
        int x = 0, y = 0;
        if (result.exitCode != 0 || std::sscanf(result.output.c_str(), "%d %d", &x, &y) != 2) {
            return std::nullopt;
        }
        return std::make_pair(x, y);
    }

    XSession x_{{.tray = true}};
    TestNetwork net_;
    TestCups cups_;
    DaemonProcess daemon_;
    platform::ChildProcess app_;
    const std::string appExecutable_ = std::string(TAVRIN_BUNDLE_DIR) + "/tavrinPro.app/Contents/tavrinPro";
    const std::string statusExecutable_ =
        std::string(TAVRIN_BUNDLE_DIR) +
        "/tavrinPro.app/Contents/Library/LoginItems/TavrinProStatus.app/Contents/TavrinProStatus";
};

TEST_F(SystemTest, AUserSharesAQueuePrintsToItAndSwitchesTheServiceFromTheWindow) {
    startApplication();
    ASSERT_FALSE(HasFatalFailure());

    // The queue appears in the window's table, shared; the daemon advertises it; the tray shows the
    // status item, whose menu lists the printer.
    ASSERT_EQ(x_.accessibility({"wait", "table cell", "Laser", "30"}).exitCode, 0) << dump();
    ASSERT_TRUE(waitUntil([&] { return advertises("Laser"); }, 60000, kPoll))
        << advertised() << daemon_.log();
    ASSERT_TRUE(waitUntil([&] { return statusItemInTray(); }, 30000, kPoll))
        << x_.runTool({"xwininfo", "-root", "-tree"}).output;
    screenshot("1-shared");
    const auto icon = x_.trayIconOf("TavrinProStatus");
    ASSERT_TRUE(icon);
    ASSERT_TRUE(x_.click(*icon));
    std::optional<XSession::Rectangle> menu;
    ASSERT_TRUE(waitUntil(
        [&] {
            for (const auto& window : x_.windowsOf("TavrinProStatus")) {
                if (window.width > 64) {
                    menu = window;
                    return true;
                }
            }
            return false;
        },
        30000, kPoll));
    screenshot("2-status-menu");
    EXPECT_GT(menu->height, 60) << "a printer line between the service line and Open Preferences...";
    x_.runTool({"xdotool", "key", "Escape"});

    // A job from an IPP client reaches the queue.
    const auto port =
        daemon_.waitForPort(30000, daemon_.countInLog("Caching suggested port for next restart of: "));
    ASSERT_TRUE(port);
    const std::string document = daemon_.home() + "/document.pdf";
    ASSERT_TRUE(makePdf(document, 1));
    const auto printed = net_.run(
        {"ipptool", "-tv", "-f", document, "ipp://localhost:" + std::to_string(*port) + "/printers/Laser",
         std::string(TAVRIN_SOURCE_DIR) + "/scripts/print-job.test"},
        60);
    EXPECT_NE(printed.output.find("successful-ok"), std::string::npos) << printed.output << printed.errors;
    EXPECT_EQ(cups_.waitForJobs(1).size(), 1u);

    // Switching the service off withdraws the advertisement and removes the status item.
    const auto serviceSwitch = centerOf("check box", "Printer sharing");
    ASSERT_TRUE(serviceSwitch) << dump();
    ASSERT_TRUE(x_.click(serviceSwitch->first, serviceSwitch->second));
    EXPECT_TRUE(waitUntil([&] { return !advertises("Laser"); }, 60000, kPoll)) << advertised();
    EXPECT_TRUE(waitUntil([&] { return !statusItemRuns() && !statusItemInTray(); }, 30000, kPoll));
    screenshot("3-service-off");

    // Switching it on brings both back.
    ASSERT_TRUE(x_.click(serviceSwitch->first, serviceSwitch->second));
    EXPECT_TRUE(waitUntil([&] { return advertises("Laser"); }, 60000, kPoll)) << advertised();
    EXPECT_TRUE(waitUntil([&] { return statusItemInTray(); }, 30000, kPoll));
    screenshot("4-service-on");

    // Adding "Open on my Mac" makes the daemon advertise it; unchecking its sharing withdraws it.
    // (Qt keeps popup menus out of the accessibility tree: the add menu is driven with the keyboard.
    // "Open on my Mac" is the third item from the bottom; Up from no selection selects the last.)
    const auto addButton = centerOf("push button", "Add printer");
    ASSERT_TRUE(addButton) << dump();
    const size_t windowsBefore = x_.windowsOf("tavrinPro").size();
    ASSERT_TRUE(x_.click(addButton->first, addButton->second));
    ASSERT_TRUE(waitUntil([&] { return x_.windowsOf("tavrinPro").size() > windowsBefore; }, 30000, kPoll))
        << "no add menu";
    screenshot("5-add-menu");
    ASSERT_EQ(x_.runTool({"xdotool", "key", "Up", "Up", "Up", "Return"}).exitCode, 0);
    ASSERT_EQ(x_.accessibility({"wait", "table cell", "Open on my Mac", "30"}).exitCode, 0) << dump();
    EXPECT_TRUE(waitUntil([&] { return advertises("Open on my Mac"); }, 60000, kPoll)) << advertised();
    screenshot("6-open-on-my-mac");
    // Its row selected with the pointer, the space bar toggles its sharing.
    const auto row = centerOf("table cell", "Open on my Mac");
    ASSERT_TRUE(row) << dump();
    ASSERT_TRUE(x_.click(row->first, row->second));
    ASSERT_EQ(x_.runTool({"xdotool", "key", "space"}).exitCode, 0);
    EXPECT_TRUE(
        waitUntil([&] { return advertised().find("Open on my Mac") == std::string::npos; }, 60000, kPoll))
        << advertised();
    screenshot("7-unshared");

    // Quitting the configuration application leaves the daemon and the status item running.
    ASSERT_TRUE(x_.click(row->first, row->second));  // the window has the keyboard
    ASSERT_EQ(x_.runTool({"xdotool", "key", "ctrl+q"}).exitCode, 0);
    EXPECT_EQ(app_.waitFor(std::chrono::seconds(20)), 0) << fileContents(daemon_.home() + "/tavrinPro.log");
    EXPECT_TRUE(statusItemRuns());
    EXPECT_TRUE(statusItemInTray());
    EXPECT_TRUE(daemon_.isRunning());
    EXPECT_TRUE(advertises("Laser")) << advertised();
    screenshot("8-application-quit");
}

}  // namespace
}  // namespace tavrin::test
