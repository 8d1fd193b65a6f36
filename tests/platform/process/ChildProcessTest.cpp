#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "platform/process/ChildProcess.h"

using tavrin::platform::ChildProcess;
using namespace std::chrono_literals;

namespace {

class ChildProcessTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/tavrin-child-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    std::string read(const std::string& path) const {
        std::ifstream in(path);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    std::string dir_;
};

TEST_F(ChildProcessTest, RunAnswersTheExitStatusOrMinusOne) {
    const struct {
        std::vector<std::string> args;
        int expected;
    } cases[] = {
        {{"true"}, 0},
        {{"sh", "-c", "exit 3"}, 3},
        {{"/bin/sh", "-c", "exit 0"}, 0},     // a path is taken as it is
        {{"sh", "-c", "kill -KILL $$"}, -1},  // ended by a signal
        {{"tavrin-no-such-program"}, -1},
        {{}, -1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ChildProcess::run(c.args), c.expected) << (c.args.empty() ? "(none)" : c.args.back());
    }
}

// A child holds standard input, output and error only: never a file another thread of ours opened
// without close-on-exec (a library's file, another job's document), which would keep it open, and a
// removed file's space taken, for as long as the child runs.
TEST_F(ChildProcessTest, ChildHoldsOnlyTheStandardStreams) {
    const int plain = ::open((dir_ + "/document.pdf").c_str(), O_WRONLY | O_CREAT, 0600);
    ASSERT_GE(plain, 0);
    ChildProcess child;
    ASSERT_TRUE(child.start({"sleep", "30"}));
    // Descriptors that close on exec go a moment after the start returns: wait for them, at most 2 s.
    std::set<std::string> held;
    for (int i = 0; i < 200; ++i) {
        held.clear();
        for (const auto& entry :
             std::filesystem::directory_iterator("/proc/" + std::to_string(child.pid()) + "/fd")) {
            held.insert(entry.path().filename());
        }
        if (held == std::set<std::string>{"0", "1", "2"}) {
            break;
        }
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(held, (std::set<std::string>{"0", "1", "2"}));
    child.stop(0ms);
    ::close(plain);
}

TEST_F(ChildProcessTest, StreamsAndEnvironmentFollowTheSetup) {
    const std::string input = dir_ + "/in", output = dir_ + "/out";
    std::ofstream(input) << "from the file\n";
    std::ofstream(output) << "earlier\n";
    setenv("TAVRIN_CHILD_KEPT", "kept", 1);
    setenv("TAVRIN_CHILD_CHANGED", "old", 1);
    const std::vector<std::string> script = {
        "sh", "-c",
        "cat; echo \"$TAVRIN_CHILD_KEPT $TAVRIN_CHILD_CHANGED $TAVRIN_CHILD_NEW\"; echo oops >&2"};
    ChildProcess::Setup setup{.environment = {{"TAVRIN_CHILD_CHANGED", "first"},
                                              {"TAVRIN_CHILD_NEW", "new"},
                                              {"TAVRIN_CHILD_CHANGED", "second"}},
                              .input = input,
                              .output = output,
                              .appendOutput = true,
                              .errorToOutput = true};
    ASSERT_EQ(ChildProcess::run(script, setup), 0);
    EXPECT_EQ(read(output), "earlier\nfrom the file\nkept second new\noops\n");

    // Without appending the file starts empty; the environment is this process's own.
    setup = {.input = input, .output = output};
    ASSERT_EQ(ChildProcess::run(script, setup), 0);
    EXPECT_EQ(read(output), "from the file\nkept old \n");
    unsetenv("TAVRIN_CHILD_KEPT");
    unsetenv("TAVRIN_CHILD_CHANGED");
}

TEST_F(ChildProcessTest, WaitsWithTimeoutAndStops) {
    ChildProcess child;
    EXPECT_FALSE(child.isRunning());
    EXPECT_EQ(child.pid(), -1);
    ASSERT_TRUE(child.start({"sleep", "30"}));
    EXPECT_TRUE(child.isRunning());
    EXPECT_FALSE(child.start({"true"}));  // one child at a time
    EXPECT_EQ(child.waitFor(50ms), std::nullopt);
    const auto before = std::chrono::steady_clock::now();
    child.stop();
    EXPECT_FALSE(child.isRunning());
    EXPECT_LT(std::chrono::steady_clock::now() - before, 5s);

    // A child that ignores SIGTERM is killed once the grace time is over.
    ASSERT_TRUE(child.start({"sh", "-c", "trap '' TERM; exec sleep 30"}));
    const pid_t ignoring = child.pid();
    std::this_thread::sleep_for(100ms);  // let the shell set the trap
    child.stop(200ms);
    EXPECT_FALSE(child.isRunning());
    EXPECT_NE(kill(ignoring, 0), 0);  // reaped: no such process left

    // The object starts a new child once the earlier ended, and keeps its status after it ended.
    ASSERT_TRUE(child.start({"sh", "-c", "exit 7"}));
    EXPECT_EQ(child.waitFor(10s), 7);
    EXPECT_EQ(child.waitFor(0ms), 7);
    EXPECT_EQ(child.wait(), 7);
}

}  // namespace
