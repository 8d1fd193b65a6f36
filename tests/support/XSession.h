#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/process/ChildProcess.h"
#include "tests/support/PrivateBus.h"

namespace tavrin::test {

/// A private X session for tests of what a user sees: a real X server (Xvfb) on a free display, a
/// private D-Bus session bus with the accessibility bus (AT-SPI), a window manager (openbox) and, when
/// asked, a system tray host (trayer, an XEmbed tray at the top right). Programs started with
/// environment() show their windows there; screenshot() saves the whole screen.
///
///   XSession x({.tray = true});
///   ASSERT_TRUE(x.isRunning()) << x.error();
///   app.start({bundleExecutable}, {.environment = x.environment()});
///   auto found = x.accessibility("find", {"push button", "Start"});   // tests/support/atspi.py
///   x.screenshot("tray-menu");   // <build>/screenshots/tray-menu.png
///
/// Needs the packages xvfb, openbox, trayer, dbus, at-spi2-core, python3-pyatspi and imagemagick
/// (scripts/install-deps); canRun() tells whether they are there.
class XSession {
public:
    struct Options {
        bool tray = false;          // start a tray host
        bool windowManager = true;  // start openbox
        int width = 1280;
        int height = 800;
    };

    struct Result {
        int exitCode = -1;
        std::string output;
    };

    /// A window's place on the screen.
    struct Rectangle {
        int x = 0, y = 0, width = 0, height = 0;
    };

    explicit XSession(Options options);
    XSession() : XSession(Options{}) {}
    ~XSession();
    XSession(const XSession&) = delete;
    XSession& operator=(const XSession&) = delete;

    static bool canRun(std::string* why = nullptr);

    bool isRunning() const { return running_; }
    const std::string& error() const { return error_; }
    const std::string& display() const { return display_; }  // ":123"

    /// DISPLAY, the session bus, accessibility switched on for Qt, and the xcb platform.
    std::vector<std::pair<std::string, std::string>> environment() const;

    /// Saves the whole screen as <build folder>/screenshots/<name>.png; answers the file's path, or
    /// an empty string when that failed.
    std::string screenshot(const std::string& name) const;

    /// Runs tests/support/atspi.py with the arguments in this session (the accessibility tree of the
    /// programs started with environment()) and answers its exit status and output.
    Result accessibility(const std::vector<std::string>& args, int timeoutSeconds = 30) const;

    /// The windows that Qt named after `program` (its top-level windows, tray icon and open menus
    /// included), as `xwininfo -root -tree` lists them, with their place on the screen.
    std::vector<Rectangle> windowsOf(const std::string& program) const;

    /// The tray icon of `program`: its small window inside the tray's panel at the top of the screen.
    std::optional<Rectangle> trayIconOf(const std::string& program) const;

    /// Moves the pointer to the middle of the rectangle, or of the point, and clicks the left button.
    bool click(const Rectangle& area) const;
    bool click(int x, int y) const;

    /// Runs a command-line tool (xdotool, xwininfo...) against this display.
    Result runTool(const std::vector<std::string>& args, int timeoutSeconds = 30) const;

private:
    bool start(const Options& options);

    std::string folder_;
    std::string display_;
    std::string busAddress_;
    platform::ChildProcess xvfb_;
    PrivateBus bus_;
    platform::ChildProcess accessibilityBus_;
    platform::ChildProcess windowManager_;
    platform::ChildProcess tray_;
    bool running_ = false;
    std::string error_;
};

}  // namespace tavrin::test
