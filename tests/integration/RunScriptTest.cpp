// scripts/run as a newcomer runs it, on the bundles of this build (BUNDLES, so that it neither installs
// nor builds), inside a private test network: the URLs it prints are the ones the daemon serves, at
// each start and after each change of the shared printers; a switched-off service is named as such;
// and Ctrl-C, with the output piped as through tee, ends everything the script started, the
// configuration application and the status item included.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <regex>

#include "platform/process/ChildProcess.h"
#include "tests/support/TestDocuments.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestNetwork.h"
#include "tests/support/Wait.h"
#include "tests/support/XSession.h"

namespace fs = std::filesystem;

namespace tavrin::test {
namespace {

// Where the script keeps the settings inside its state folder: its local root ("root") holds the
// fixed settings path below it.
constexpr const char* kSettingsInState = "root/Library/Application Support/tavrinPro";

void writeFile(const std::string& path, const std::string& text) {
    std::ofstream(path) << text;
}

// A catalogue entry of a save-to-folder printer; `shared` puts the key whose presence shares it.
std::string saveToFolderPrinter(const std::string& name, const std::string& folder, bool shared = true) {
    return "<key>" + name + "</key><dict><key>NAME</key><string>" + name +
           "</string><key>TYPE</key><string>STF</string><key>FOLDER</key><string>" + folder + "</string>" +
           (shared ? "<key>SHARING</key><true/>" : "") + "</dict>\n";
}

std::string plist(const std::string& entries) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>\n" + entries +
           "</dict></plist>\n";
}

// The processes of one run: executable inside this build's bundles, TAVRIN_ROOT the run's root.
std::vector<pid_t> processesOf(const std::string& root, const std::string& executableName = "") {
    std::vector<pid_t> found;
    const std::string bundles = fs::canonical(TAVRIN_BUNDLE_DIR).string() + "/";
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        std::error_code error;
        const std::string executable = fs::read_symlink(entry.path() / "exe", error).string();
        if (error || executable.rfind(bundles, 0) != 0 ||
            (!executableName.empty() && fs::path(executable).filename() != executableName)) {
            continue;
        }
        if (fileContents(entry.path() / "environ").find("TAVRIN_ROOT=" + root + '\0') != std::string::npos) {
            found.push_back(std::stoi(name));
        }
    }
    return found;
}

class RunScriptTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why;
        if (!TestNetwork::canRun(&why)) {
            GTEST_SKIP() << why;
        }
        ASSERT_TRUE(net_.start()) << net_.error();
        newStateFolder();
    }

    void TearDown() override { endRun(); }

    // A state folder of the script's own (root, home, jobs), as a fresh clone has.
    void newStateFolder() {
        char pattern[] = "/tmp/tavrin-run-XXXXXX";
        state_ = mkdtemp(pattern);
        fs::permissions(state_, fs::perms(0755));
        settings_ = state_ + "/" + kSettingsInState;
    }

    // Ends what a run left (only after a failure is anything left) and removes its state.
    void endRun() {
        if (script_.isRunning()) {
            ::kill(-script_.pid(), SIGTERM);
            script_.waitFor(std::chrono::seconds(20));
        }
        if (state_.empty()) {
            return;
        }
        for (pid_t pid : processesOf(root())) {
            ::kill(pid, SIGKILL);
        }
        script_.stop();
        fs::remove_all(state_);
        fs::remove(state_ + ".out");
        state_.clear();
    }

    std::string root() const { return state_ + "/root"; }
    std::string output() const { return fileContents(state_ + ".out"); }

    // Starts scripts/run in a session of its own (as a terminal runs a command line), its output piped
    // through cat into a file; with `x`, under that X session, else with no display at all.
    void startScript(const XSession* x = nullptr) {
        std::vector<std::pair<std::string, std::string>> env = {
            {"BUNDLES", TAVRIN_BUNDLE_DIR},
            // no network fetch from the configuration application's update check
            {"TAVRIN_UPDATE_VERSION_URL", "http://127.0.0.1:9/version"},
            {"TAVRIN_UPDATE_DOWNLOAD_URL", "http://127.0.0.1:9/"}};
        std::vector<std::string> command = {"setsid", "env"};
        if (x) {
            const auto display = x->environment();
            env.insert(env.end(), display.begin(), display.end());
        } else {
            command.insert(command.end(), {"-u", "DISPLAY", "-u", "WAYLAND_DISPLAY"});
        }
        command.insert(command.end(),
                       {"bash", "-c", "\"$0\" \"$1\" 2>&1 | cat >\"$2\"",
                        std::string(TAVRIN_SOURCE_DIR) + "/scripts/run", state_, state_ + ".out"});
        ASSERT_TRUE(script_.start(net_.command(command), {.environment = env, .input = "/dev/null"}));
    }

    // Waits for `pattern` to match the `nth` time in the output; answers the last match and its groups
    // (nothing when it did not match in time).
    std::vector<std::string> waitForOutput(const std::string& pattern, size_t nth = 1,
                                           int timeoutMs = 60000) {
        const std::regex expression(pattern);
        std::vector<std::string> groups;
        waitUntil(
            [&] {
                const std::string text = output();
                size_t count = 0;
                for (auto it = std::sregex_iterator(text.begin(), text.end(), expression);
                     it != std::sregex_iterator(); ++it) {
                    if (++count == nth) {
                        groups.assign(it->begin(), it->end());
                    }
                }
                return count >= nth;
            },
            timeoutMs, std::chrono::milliseconds(100));
        return groups;
    }

    // Prints a PDF with ipptool to a URL exactly as the script printed it.
    ::testing::AssertionResult printsAt(const std::string& url) {
        const std::string document = state_ + "/document.pdf";
        if (!fs::exists(document) && !makePdf(document, 1)) {
            return ::testing::AssertionFailure() << "no test document";
        }
        const auto result = net_.run({"ipptool", "-tv", "-f", document, url,
                                      std::string(TAVRIN_SOURCE_DIR) + "/scripts/print-job.test"},
                                     60);
        if (result.output.find("status-code = successful-ok") != std::string::npos) {
            return ::testing::AssertionSuccess();
        }
        return ::testing::AssertionFailure() << url << ": " << result.output << result.errors << "\nscript:\n"
                                             << output() << "\ndaemon log:\n"
                                             << fileContents(state_ + "/daemon.log");
    }

    TestNetwork net_;
    std::string state_;
    std::string settings_;
    platform::ChildProcess script_;
};

TEST_F(RunScriptTest, PrintsTheUrlOfEverySharedPrinterAtEachStartAndChange) {
    fs::create_directories(settings_);
    const std::string a = state_ + "/A", b = state_ + "/B";
    fs::create_directories(a);
    fs::create_directories(b);
    writeFile(settings_ + "/printers.plist",
              plist(saveToFolderPrinter("Save as PDF", a) + saveToFolderPrinter("Reports, 2nd floor", b) +
                    saveToFolderPrinter("Not shared", a, false)));
    startScript();

    auto start = waitForOutput("listens on port (\\d+)\n((  printer .*\n)+)");
    ASSERT_FALSE(start.empty()) << output();
    const std::string port = start[1];
    const std::string printers = start[2];
    EXPECT_EQ(printers, "  printer \"Reports, 2nd floor\": ipp://localhost:" + port +
                            "/printers/Reports%2C%202nd%20floor\n"
                            "  printer \"Save as PDF\": ipp://localhost:" +
                            port + "/printers/Save%20as%20PDF\n")
        << output();
    EXPECT_TRUE(printsAt("ipp://localhost:" + port + "/printers/Reports%2C%202nd%20floor"));
    EXPECT_EQ(std::distance(fs::directory_iterator(b), fs::directory_iterator()), 1);

    // A rename, as the window writes it: the new URL is printed at once, without a restart.
    writeFile(settings_ + "/printers.plist",
              plist(saveToFolderPrinter("Save as PDF", a) + saveToFolderPrinter("Reports → Ünïcode", b)));
    auto changed = waitForOutput("the shared printers changed\n((  printer .*\n)+)");
    ASSERT_FALSE(changed.empty()) << output();
    EXPECT_EQ(changed[1], "  printer \"Reports → Ünïcode\": ipp://localhost:" + port +
                              "/printers/Reports%20%E2%86%92%20%C3%9Cn%C3%AFcode\n"
                              "  printer \"Save as PDF\": ipp://localhost:" +
                              port + "/printers/Save%20as%20PDF\n")
        << output();
    EXPECT_TRUE(printsAt("ipp://localhost:" + port + "/printers/Reports%20%E2%86%92%20%C3%9Cn%C3%AFcode"));

    // A restart (the settings file written): the new daemon's URLs, on its own port.
    writeFile(settings_ + "/preferences.plist", plist("<key>running</key><true/>"));
    auto restarted = waitForOutput("listens on port (\\d+)\n((  printer .*\n)+)", 2);
    ASSERT_FALSE(restarted.empty()) << output();
    EXPECT_NE(restarted[2].find("  printer \"Reports → Ünïcode\": ipp://localhost:" + restarted[1] +
                                "/printers/Reports%20%E2%86%92%20%C3%9Cn%C3%AFcode\n"),
              std::string::npos)
        << output();
    EXPECT_TRUE(printsAt("ipp://localhost:" + restarted[1] + "/printers/Save%20as%20PDF"));
}

TEST_F(RunScriptTest, SaysThatTheServiceIsSwitchedOffAndHowToSwitchItOn) {
    fs::create_directories(settings_);
    writeFile(settings_ + "/preferences.plist", plist("<key>running</key><false/>"));
    startScript();
    auto off = waitForOutput("runs with the service switched off: it shares no printer\\.\n(.*\n){3}");
    ASSERT_FALSE(off.empty()) << output();
    EXPECT_NE(off[0].find("switch at the top of the configuration application's window"), std::string::npos);
    EXPECT_NE(off[0].find(std::string(kSettingsInState) + "/preferences.plist"), std::string::npos);
    EXPECT_EQ(output().find("not listening"), std::string::npos) << output();
}

// Ctrl-C at a terminal sends SIGINT to the whole foreground process group: the script and the
// program its output is piped to (tee, here cat), which ends at once.
TEST_F(RunScriptTest, CtrlCWithPipedOutputEndsTheDaemonTheApplicationAndTheStatusItem) {
    std::string why;
    if (!XSession::canRun(&why)) {
        GTEST_SKIP() << why;
    }
    XSession x({.tray = true});
    ASSERT_TRUE(x.isRunning()) << x.error();
    // Several times: an interrupt may meet the script's children in different states.
    for (int round = 1; round <= 4; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        if (round > 1) {
            // A fresh home: the configuration application starts the status item only when no status
            // item of this user runs, and other tests' may.
            endRun();
            newStateFolder();
        }
        startScript(&x);
        // The daemon's start after the application's service switch has written the settings.
        ASSERT_FALSE(waitForOutput("starting it again\n[\\s\\S]*listens on port \\d+\n").empty()) << output();
        ASSERT_TRUE(waitUntil([&] { return !processesOf(root(), "TavrinProStatus").empty(); }, 60000))
            << output() << fileContents(state_ + "/tavrinPro.log");
        ASSERT_FALSE(processesOf(root(), "tavrinPro").empty());
        // The application's service switch has written the settings: the daemon starts anew.
        ASSERT_TRUE(waitUntil([&] { return !processesOf(root(), "tavrinProDaemon").empty(); }, 30000));
        x.screenshot("run-script-before-ctrl-c");

        ASSERT_EQ(::kill(-script_.pid(), SIGINT), 0);
        EXPECT_TRUE(script_.waitFor(std::chrono::seconds(30)).has_value()) << "the script did not end";
        EXPECT_EQ(processesOf(root()), std::vector<pid_t>{}) << output();
    }
}

}  // namespace
}  // namespace tavrin::test
