// One configuration application per user session and settings root: the program from its bundle on a
// real X server, started twice, as "Open Preferences..." of the status item or the desktop menu does.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <sstream>

#include "common/PrinterList.h"
#include "common/TavrinPreferences.h"
#include "common/UserPreferences.h"
#include "platform/process/ChildProcess.h"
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

// A later start brings the running window forward and ends, having read and written nothing: one
// process, one window, the settings files as they were (the daemon keeps its port).
TEST(SingleInstanceTest, ASecondStartShowsTheRunningWindowAndWritesNothing) {
    test::XSession x;
    ASSERT_TRUE(x.isRunning()) << x.error();
    test::TempRoot temp;
    test::TestHttpServer server;
    temp.writeFile(TavrinPreferences::kSystemPath, test::preferencesXml(false));
    auto environment = x.environment();
    const auto isolated = test::isolatedProgramEnvironment(temp.base(), server.url("/version.txt"));
    environment.insert(environment.end(), isolated.begin(), isolated.end());
    const std::string firstOutput = temp.base() + "/first.txt";
    platform::ChildProcess first;
    ASSERT_TRUE(
        first.start({kProgram}, {.environment = environment, .output = firstOutput, .errorToOutput = true}));
    ASSERT_EQ(x.accessibility({"wait", "table", "Printers", "25"}).exitCode, 0) << fileContents(firstOutput);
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

}  // namespace
}  // namespace tavrin
