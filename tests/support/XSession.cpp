/*
 * Brings up a private X session for tests: an Xvfb server, a session bus, an accessibility bus
 * and, as the options ask, openbox and a trayer tray, each a child process that the destructor
 * stops in the reverse order of starting. start() goes step by step and gives up, with the reason
 * in error_, at the first step that fails; each step after the bus gets its display and bus
 * addresses from environment(). Every X tool used afterwards, from screenshots and clicks to
 * window lookups and the AT-SPI script, runs through runTool, which puts that same environment in
 * front of it with env.
 */
#include "tests/support/XSession.h"

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>

#include "tests/support/TestNetwork.h"
#include "tests/support/Wait.h"

namespace tavrin::test {

namespace {

namespace fs = std::filesystem;

// Starting X programs is slow: their sockets and windows are looked for every 50 ms.
constexpr auto kPoll = std::chrono::milliseconds(50);

// A missing or unreadable file gives an empty string.
std::string readText(const std::string& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Searches as a shell does: a name with a slash is checked as it stands, any other in each
// directory of PATH, or of "/usr/bin:/bin" when PATH is unset. Empty entries are skipped: "a::b:"
// tries only a and b, since the loop also visits the empty piece after the last colon and then
// stops.
bool onPath(const std::string& program) {
    if (program.find('/') != std::string::npos) {
        return ::access(program.c_str(), X_OK) == 0;
    }
    const char* path = std::getenv("PATH");
    std::string rest = path ? path : "/usr/bin:/bin";
    size_t start = 0;
    while (start <= rest.size()) {
        const size_t end = rest.find(':', start);
        const std::string dir =
            rest.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (!dir.empty() && ::access((dir + "/" + program).c_str(), X_OK) == 0) {
            return true;
        }
        if (end == std::string::npos) {
            break;
        }
        start = end + 1;
    }
    return false;
}

constexpr const char* accessibilityBusLauncher = "/usr/libexec/at-spi-bus-launcher";

}  // namespace

XSession::XSession(Options options) {
    // A failed start is reported through running_ and error_, not by the constructor.
    running_ = start(options);
}

XSession::~XSession() {
    tray_.stop(std::chrono::seconds(2));
    windowManager_.stop(std::chrono::seconds(2));
    accessibilityBus_.stop(std::chrono::seconds(2));
    bus_.stop(std::chrono::seconds(2));
    xvfb_.stop(std::chrono::seconds(2));
    // Removes the logs and the display number file along with the folder; errors are ignored.
    if (!folder_.empty()) {
        std::error_code ignored;
        fs::remove_all(folder_, ignored);
    }
}

bool XSession::canRun(std::string* why) {
    for (const char* program : {"Xvfb", "openbox", "trayer", "dbus-daemon", "import", "xwininfo", "xdotool",
                                "xsetroot", "/usr/bin/python3", accessibilityBusLauncher}) {
        if (!onPath(program)) {
            if (why) {
                *why = std::string("missing ") + program + " (scripts/install-deps installs it)";
            }
            return false;
        }
    }
    return true;
}

bool XSession::start(const Options& options) {
    // canRun writes the name of the missing program straight into error_.
    if (!canRun(&error_)) {
        return false;
    }
    std::string pattern = (fs::temp_directory_path() / "tavrin-x-XXXXXX").string();
    if (!mkdtemp(pattern.data())) {
        error_ = "cannot make a temporary folder";
        return false;
    }
    folder_ = pattern;

    // The server takes the first display number no other server holds (atomically, through its lock
    // file) and writes it to descriptor 3 once it accepts clients. A number chosen here could be taken
    // by a parallel test's server between the check and the start (and in PID namespaces every test has
    // the same process id to spread the numbers with).
    const std::string screen = std::to_string(options.width) + "x" + std::to_string(options.height) + "x24";
    const std::string numberFile = folder_ + "/display";
    // sh takes numberFile as $0 and the screen, such as "1024x768x24", as $1, and points
    // descriptor 3 at that file before exec, so Xvfb's -displayfd writes the number there.
    if (xvfb_.start({"sh", "-c", "exec Xvfb -displayfd 3 -screen 0 \"$1\" -nolisten tcp 3>\"$0\"", numberFile,
                     screen},
                    {.output = folder_ + "/xvfb.log", .errorToOutput = true})) {
        std::string number;
        waitUntil(
            [&] {
                std::ifstream in(numberFile);
                std::getline(in, number);
                // in.good() stays true only when getline stopped at a newline, so a number still
                // being written is not read yet; a server that exits ends the wait at once.
                return (!number.empty() && in.good()) || !xvfb_.isRunning();
            },
            10000, kPoll);
        if (xvfb_.isRunning() && !number.empty()) {
            display_ = ":" + number;
        } else {
            xvfb_.stop(std::chrono::seconds(1));
        }
    }
    if (display_.empty()) {
        error_ = "no X server could start";
        return false;
    }

    // The bus must be up before environment() is taken, since every later program gets its address
    // from there.
    if (!bus_.start(folder_)) {
        error_ = "the session bus did not start";
        return false;
    }
    busAddress_ = bus_.address();
    const std::vector<std::pair<std::string, std::string>> env = environment();
    // The session goes on whether or not the accessibility bus launcher starts.
    accessibilityBus_.start({accessibilityBusLauncher, "--launch-immediately"},
                            {.environment = env, .output = folder_ + "/atspi.log", .errorToOutput = true});

    if (options.windowManager) {
        // On a loaded machine openbox may fail to reach a server that has just come up: started again
        // until it runs the screen.
        const auto startWindowManager = [&] {
            // appendOutput keeps the log of every attempt, and the error below reports the whole
            // of it.
            return windowManager_.start({"openbox", "--sm-disable"}, {.environment = env,
                                                                      .output = folder_ + "/openbox.log",
                                                                      .appendOutput = true,
                                                                      .errorToOutput = true});
        };
        startWindowManager();
        if (!waitUntil(
                [&] {
                    if (!windowManager_.isRunning()) {
                        startWindowManager();
                    }
                    // openbox sets _NET_SUPPORTING_WM_CHECK on the root window once it runs the
                    // screen, and only then does xprop print "window id".
                    return runTool({"xprop", "-root", "_NET_SUPPORTING_WM_CHECK"}, 5)
                               .output.find("window id") != std::string::npos;
                },
                20000, kPoll)) {
            error_ = "the window manager did not start: " + readText(folder_ + "/openbox.log");
            return false;
        }
    }
    runTool({"xsetroot", "-solid", "#4a5866"}, 10);  // a desktop-like background for the screenshots
    if (options.tray) {
        tray_.start({"trayer",   "--edge",        "top",  "--align",       "right", "--widthtype",
                     "request",  "--height",      "28",   "--SetDockType", "true",  "--SetPartialStrut",
                     "true",     "--transparent", "true", "--alpha",       "0",     "--tint",
                     "0x303030", "--distance",    "0",    "--iconspacing", "4"},
                    {.environment = env, .output = folder_ + "/trayer.log", .errorToOutput = true});
        if (!waitUntil(
                [&] {
                    // The tray host counts as started once a window named "trayer" appears in
                    // xwininfo's tree.
                    return runTool({"xwininfo", "-root", "-tree"}, 5).output.find("\"trayer\"") !=
                           std::string::npos;
                },
                10000, kPoll)) {
            error_ = "the tray host did not start";
            return false;
        }
    }
    return true;
}

std::vector<std::pair<std::string, std::string>> XSession::environment() const {
    return {{"DISPLAY", display_},      {"DBUS_SESSION_BUS_ADDRESS", busAddress_},
            {"QT_QPA_PLATFORM", "xcb"}, {"QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1"},
            {"QT_ACCESSIBILITY", "1"},  {"NO_AT_BRIDGE", "0"}};
}

std::string XSession::screenshot(const std::string& name) const {
    // Screenshots go to the build tree's screenshots folder; an empty string means import failed.
    const fs::path folder = fs::path(TAVRIN_BINARY_DIR) / "screenshots";
    std::error_code ignored;
    fs::create_directories(folder, ignored);
    const std::string file = (folder / (name + ".png")).string();
    const auto result = runTool({"import", "-window", "root", file}, 30);
    return result.exitCode == 0 ? file : std::string();
}

std::vector<XSession::Rectangle> XSession::windowsOf(const std::string& program) const {
    // Matches xwininfo tree lines whose name and both class strings are `program`: groups 1 and 2
    // are the size, groups 3 and 4 the absolute position after the second plus sign. A line with
    // "trayer": ("trayer" "trayer")  200x28+0+0  +824+0 gives a 200 by 28 window at 824,0.
    const std::regex line("\"" + program + "\": \\(\"" + program + "\" \"" + program +
                          R"re("\)\s+(\d+)x(\d+)[+-]\d+[+-]\d+\s+\+(-?\d+)\+(-?\d+))re");
    std::vector<Rectangle> windows;
    const std::string tree = runTool({"xwininfo", "-root", "-tree"}, 10).output;
    for (std::sregex_iterator it(tree.begin(), tree.end(), line), end; it != end; ++it) {
        windows.push_back(
            {std::stoi((*it)[3]), std::stoi((*it)[4]), std::stoi((*it)[1]), std::stoi((*it)[2])});
    }
    return windows;
}

std::optional<XSession::Rectangle> XSession::trayIconOf(const std::string& program) const {
    for (const Rectangle& window : windowsOf(program)) {
        // A tray icon is small and lies in the top band the tray holds: 24x24 at y 2 passes, a
        // 300x200 window does not; the first match wins.
        if (window.width <= 64 && window.height <= 64 && window.y < 32) {
            return window;
        }
    }
    return std::nullopt;
}

bool XSession::click(const Rectangle& area) const {
    // Clicks the centre, rounding down: x 824 with width 25 gives 836.
    return click(area.x + area.width / 2, area.y + area.height / 2);
}

bool XSession::click(int x, int y) const {
    return runTool({"xdotool", "mousemove", std::to_string(x), std::to_string(y), "click", "1"}).exitCode ==
           0;
}

XSession::Result XSession::runTool(const std::vector<std::string>& args, int timeoutSeconds) const {
    // env sets the session's variables for the tool alone, leaving this process's environment as
    // it is.
    std::vector<std::string> argv{"env"};
    for (const auto& [key, value] : environment()) {
        argv.push_back(key + "=" + value);
    }
    argv.insert(argv.end(), args.begin(), args.end());
    const auto result = TestNetwork::runProcess(argv, timeoutSeconds);
    // The tool's standard error is dropped; only the exit code and the output are kept.
    return {result.exitCode, result.output};
}

XSession::Result XSession::accessibility(const std::vector<std::string>& args, int timeoutSeconds) const {
    // Runs the AT-SPI helper script under the session environment, so it talks to this session's
    // bus.
    std::vector<std::string> argv{"/usr/bin/python3",
                                  std::string(TAVRIN_SOURCE_DIR) + "/tests/support/atspi.py"};
    argv.insert(argv.end(), args.begin(), args.end());
    return runTool(argv, timeoutSeconds);
}

}  // namespace tavrin::test
