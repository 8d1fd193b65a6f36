// One configuration application per user session and settings root: the program from its bundle on a
// real X server, started twice, as "Open Preferences..." of the status item or the desktop menu does.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <sstream>

#include "common/PrinterList.h"
#include "common/TavrinPreferences.h"
#include "common/UserPreferences.h"
#include "platform/process/ChildProcess.h"
#include "tavrinPro/SingleInstance.h"
#include "tests/support/TempRoot.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestHttpServer.h"
#include "tests/support/Wait.h"
#include "tests/support/XSession.h"
#include "tests/tavrinPro/shell/ShellFixture.h"

namespace tavrin {
namespace {

namespace fs = std::filesystem;

const std::string kProgram = test::tavrinProProgram();

using test::fileContents;

// The shown (mapped) top-level windows titled as the configuration window.
int shownWindows(const test::XSession& x) {
    const auto found = x.runTool({"xdotool", "search", "--onlyvisible", "--name", "^tavrin PRO$"});
    std::istringstream lines(found.output);
    int count = 0;
    for (std::string line; std::getline(lines, line);) {
        count += line.empty() ? 0 : 1;
    }
    return count;
}

// Whether the configuration window is shown and the active one, as the accessibility tree says.
bool windowActive(const test::XSession& x) {
    const auto states = x.accessibility({"states", "frame", "tavrin PRO"}).output;
    return states.find("active") != std::string::npos && states.find("showing") != std::string::npos;
}

// A first start of the application on a real X server, apart from this machine's services, its window
// shown: what a later start meets.
struct FirstStart {
    test::XSession x;
    test::TempRoot temp;
    test::TestHttpServer server;
    std::vector<std::pair<std::string, std::string>> environment;
    std::string output = temp.base() + "/first.txt";
    platform::ChildProcess process;

    void start() {
        ASSERT_TRUE(x.isRunning()) << x.error();
        temp.writeFile(TavrinPreferences::kSystemPath, test::preferencesXml(false));
        environment = x.environment();
        const auto isolated = test::isolatedProgramEnvironment(temp.base(), server.url("/version.txt"));
        environment.insert(environment.end(), isolated.begin(), isolated.end());
        ASSERT_TRUE(
            process.start({kProgram}, {.environment = environment, .output = output, .errorToOutput = true}));
        ASSERT_EQ(x.accessibility({"wait", "table", "Printers", "25"}).exitCode, 0) << fileContents(output);
    }
};

// A later start brings the running window forward and ends, having read and written nothing: one
// process, one window, the settings files as they were (the daemon keeps its port).
TEST(SingleInstanceTest, ASecondStartShowsTheRunningWindowAndWritesNothing) {
    FirstStart started;
    ASSERT_NO_FATAL_FAILURE(started.start());
    const auto& x = started.x;
    const auto& temp = started.temp;
    const auto& server = started.server;
    const auto& environment = started.environment;
    const auto& firstOutput = started.output;
    auto& first = started.process;
    ASSERT_TRUE(
        test::waitUntil([&] { return server.requests() == 1 && temp.exists(UserPreferences::kPath); }));
    ASSERT_TRUE(test::waitUntil([&] { return shownWindows(x) == 1; }));

    // The window goes to the background (minimised); the files are noted as they are. The request is
    // made again until the window is gone: one made before the window manager has taken the window is
    // lost.
    ASSERT_TRUE(test::waitUntil(
        [&] {
            x.runTool(
                {"xdotool", "search", "--onlyvisible", "--name", "^tavrin PRO$", "windowminimize", "%@"});
            return shownWindows(x) == 0;
        },
        20000, std::chrono::milliseconds(300)));
    const std::vector<std::string> files{TavrinPreferences::kSystemPath, UserPreferences::kPath,
                                         PrinterList::kPath};
    std::vector<std::optional<std::string>> contents;
    std::vector<fs::file_time_type> times;
    for (const auto& file : files) {
        contents.push_back(temp.readFile(file));
        times.push_back(fs::last_write_time(temp.path(file)));
    }

    const std::string secondOutput = temp.base() + "/second.txt";
    platform::ChildProcess second;
    ASSERT_TRUE(second.start({kProgram},
                             {.environment = environment, .output = secondOutput, .errorToOutput = true}));
    EXPECT_EQ(second.waitFor(std::chrono::seconds(20)), 0) << fileContents(secondOutput);
    EXPECT_EQ(fileContents(secondOutput).find("Initialized preferences"), std::string::npos)
        << fileContents(secondOutput);
    EXPECT_TRUE(test::waitUntil([&] {
        return fileContents(firstOutput).find("Received request to display main window") != std::string::npos;
    }));
    EXPECT_TRUE(test::waitUntil([&] { return shownWindows(x) == 1; }));
    // Raised: the window is the active one again.
    EXPECT_TRUE(test::waitUntil([&] { return windowActive(x); }, 20000, std::chrono::milliseconds(200)));
    x.screenshot("shell-second-start-raises-the-window");
    EXPECT_EQ(test::processesRunning(kProgram).size(), 1u);
    EXPECT_EQ(server.requests(), 1);  // no second update check either
    for (size_t i = 0; i < files.size(); ++i) {
        EXPECT_EQ(temp.readFile(files[i]), contents[i]) << files[i];
        EXPECT_EQ(fs::last_write_time(temp.path(files[i])), times[i]) << files[i];
    }

    // Once the first has ended, a start is the application again.
    kill(first.pid(), SIGTERM);
    ASSERT_EQ(first.waitFor(std::chrono::seconds(30)), 0);
    platform::ChildProcess third;
    ASSERT_TRUE(third.start(
        {kProgram},
        {.environment = environment, .output = temp.base() + "/third.txt", .errorToOutput = true}));
    EXPECT_TRUE(test::waitUntil([&] { return shownWindows(x) == 1; }));
    kill(third.pid(), SIGTERM);
    EXPECT_EQ(third.waitFor(std::chrono::seconds(30)), 0);
}

// A first start that hangs (stopped here) is still asked to show its window, but its silence is told to
// the user: the later start says so on standard error and in an alert, and ends with status 1 rather
// than start a second application over the same settings.
TEST(SingleInstanceTest, ASecondStartThatGetsNoAnswerSaysSoAndEndsWithAnError) {
    FirstStart started;
    ASSERT_NO_FATAL_FAILURE(started.start());
    const auto& x = started.x;
    const auto& temp = started.temp;
    const auto& environment = started.environment;
    auto& first = started.process;
    ASSERT_EQ(kill(first.pid(), SIGSTOP), 0);

    const std::string secondOutput = temp.base() + "/second.txt";
    platform::ChildProcess second;
    ASSERT_TRUE(second.start({kProgram},
                             {.environment = environment, .output = secondOutput, .errorToOutput = true}));
    // The alert, titled as the application's alerts are: found through X alone, since the stopped
    // first start answers no accessibility request.
    const auto alerts = [&] {
        return x.runTool({"xdotool", "search", "--onlyvisible", "--name", "^tavrin$"}).output;
    };
    EXPECT_TRUE(test::waitUntil([&] { return !alerts().empty(); }, 30000, std::chrono::milliseconds(300)))
        << fileContents(secondOutput);
    x.screenshot("shell-second-start-without-answer");
    // Answered as a user would, with the Return key on the alert's one button.
    std::optional<int> status;
    ASSERT_TRUE(test::waitUntil(
        [&] {
            x.runTool({"xdotool", "search", "--onlyvisible", "--name", "^tavrin$", "windowactivate", "--sync",
                       "%1", "key", "--clearmodifiers", "Return"});
            status = second.waitFor(std::chrono::milliseconds(500));
            return status.has_value();
        },
        30000, std::chrono::milliseconds(200)))
        << fileContents(secondOutput);
    EXPECT_EQ(status, 1);
    const std::string said = fileContents(secondOutput);
    EXPECT_NE(said.find("tavrinPro runs already and does not answer: no answer on "), std::string::npos)
        << said;
    EXPECT_EQ(said.find("Initialized preferences"), std::string::npos) << said;

    // Woken, the first start runs on alone.
    ASSERT_EQ(kill(first.pid(), SIGCONT), 0);
    EXPECT_EQ(test::processesRunning(kProgram).size(), 1u);
    kill(first.pid(), SIGTERM);
    EXPECT_EQ(first.waitFor(std::chrono::seconds(30)), 0);
}

// Without a runtime folder of its own, the application keeps its names in a private folder of the
// user's in the temporary folder, so that names another user puts in that shared folder keep no one
// from starting; a private folder that is not safe (another user's, a link) is not used, and the
// application starts all the same, saying why it cannot make sure that it runs once.
TEST(SingleInstanceTest, NamesOtherUsersPutInTheTemporaryFolderKeepNoOneFromStarting) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "giving folders to another user needs root";
    }
    constexpr uid_t kOther = 4321;
    struct Case {
        const char* label;
        std::function<void(const std::string& tmp)> plant;
        const char* said;  // expected on standard error; empty: nothing
    };
    const std::string privateName = "tavrinPro-" + std::to_string(getuid());
    const auto foreignFolder = [](const std::string& path) {
        fs::create_directory(path);
        ASSERT_EQ(chown(path.c_str(), kOther, kOther), 0);
        fs::permissions(path, fs::perms::owner_all);
    };
    const Case cases[] = {
        {"another user's names in the temporary folder",
         [&](const std::string& tmp) {
             // The lock and socket names in the shared folder itself, and a runtime folder there that
             // is not the user's own.
             const std::string names = tmp + "/" + SingleInstance::instanceName().toStdString();
             foreignFolder(names + ".lock");
             foreignFolder(names + ".socket");
             foreignFolder(tmp + "/runtime-root");
         },
         ""},
        {"the private folder is another user's",
         [&](const std::string& tmp) { foreignFolder(tmp + "/" + privateName); },
         "belongs to another user): starting all the same"},
        {"the private folder is a link",
         [&](const std::string& tmp) {
             fs::create_directory(tmp + "/elsewhere");
             fs::permissions(tmp + "/elsewhere", fs::perms::owner_all);
             fs::create_directory_symlink(tmp + "/elsewhere", tmp + "/" + privateName);
         },
         "is not a folder): starting all the same"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        test::TempRoot temp;
        test::TestHttpServer server;
        temp.writeFile(TavrinPreferences::kSystemPath, test::preferencesXml(false));
        const std::string tmp = temp.base() + "/tmp";
        fs::create_directory(tmp);
        fs::permissions(tmp, fs::perms::all | fs::perms::sticky_bit);
        c.plant(tmp);
        auto environment = test::isolatedProgramEnvironment(temp.base(), server.url("/version.txt"));
        environment.emplace_back("XDG_RUNTIME_DIR", "");
        environment.emplace_back("TMPDIR", tmp);
        environment.emplace_back("QT_QPA_PLATFORM", "offscreen");
        const std::string output = temp.base() + "/output.txt";
        platform::ChildProcess program;
        ASSERT_TRUE(
            program.start({kProgram}, {.environment = environment, .output = output, .errorToOutput = true}));
        EXPECT_TRUE(test::waitUntil([&] {
            return fileContents(output).find("applicationDidFinishLaunching was called") != std::string::npos;
        })) << fileContents(output);
        const std::string said = fileContents(output);
        if (*c.said) {
            EXPECT_NE(said.find(c.said), std::string::npos) << said;
        } else {
            EXPECT_EQ(said.find("runs only once"), std::string::npos) << said;
            struct stat info {};
            ASSERT_EQ(lstat((tmp + "/" + privateName).c_str(), &info), 0);
            EXPECT_TRUE(S_ISDIR(info.st_mode));
            EXPECT_EQ(info.st_mode & 07777, 0700u);
            EXPECT_TRUE(fs::exists(tmp + "/" + privateName + "/" +
                                   SingleInstance::instanceName().toStdString() + ".lock"));
        }
        EXPECT_TRUE(!fs::exists(tmp + "/elsewhere") || fs::is_empty(tmp + "/elsewhere"))
            << "nothing made through the link";
        kill(program.pid(), SIGTERM);
        EXPECT_EQ(program.waitFor(std::chrono::seconds(30)), 0);
    }
}

}  // namespace
}  // namespace tavrin
