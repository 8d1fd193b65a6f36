// Opening files with applications through GIO, and the catalogue's "APP" names on top of it, against
// desktop entries in a private XDG tree.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/apps/Workspace.h"
#include "tavrinDaemon/IppVirtualDestination.h"

namespace tavrin {
namespace {

using platform::Workspace;
namespace fs = std::filesystem;

// One private XDG tree per test process, set before GIO reads any desktop entry; GIO keeps what it read,
// so the tree stays until the process ends (a repeated run of the suite finds it again). Each
// application is a script that appends its name and arguments to a log.
class PlatformAppsTest : public ::testing::Test {
protected:
    // Same once-per-process pattern as the virtual-destination suite. A repeated run finds root_
    // set and keeps the tree.
    static void SetUpTestSuite() {
        if (!root_.empty()) {
            return;
        }
        char folder[] = "/tmp/tavrin-apps-XXXXXX";
        ASSERT_NE(mkdtemp(folder), nullptr);
        root_ = folder;
        const fs::path apps = fs::path(root_) / "data/applications";
        fs::create_directories(apps);
        fs::create_directories(fs::path(root_) / "config");
        log_ = root_ + "/launches.log";
        const std::string script = root_ + "/app.sh";
        std::ofstream(script) << "#!/bin/sh\necho \"$@\" >> '" << log_ << "'\n";
        fs::permissions(script, fs::perms(0755));
        // Each entry's Exec puts its own id before the field code, so a log line such as
        // "org.example.Viewer.desktop /tmp/x.pdf" names which entry was launched.
        auto entry = [&](const std::string& id, const std::string& name, const std::string& mime,
                         const std::string& field) {
            std::ofstream(apps / id) << "[Desktop Entry]\nType=Application\nName=" << name
                                     << "\nExec=" << script << " " << id << " " << field
                                     << "\nMimeType=" << mime << "\n";
        };
        // Two PDF handlers, with Viewer made the default below, so fallback and explicit choice
        // can be told apart. mailer takes a URI (%u) for mailto.
        entry("org.example.Viewer.desktop", "Document Viewer", "application/pdf;", "%f");
        entry("org.example.Other.desktop", "Other Reader", "application/pdf;", "%f");
        entry("mailer.desktop", "Mailer", "x-scheme-handler/mailto;", "%u");
        std::ofstream(fs::path(root_) / "config/mimeapps.list")
            << "[Default Applications]\napplication/pdf=org.example.Viewer.desktop\n"
               "x-scheme-handler/mailto=mailer.desktop\n";
        setenv("XDG_DATA_HOME", (root_ + "/data").c_str(), 1);
        setenv("XDG_DATA_DIRS", (root_ + "/none").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (root_ + "/config").c_str(), 1);
        setenv("XDG_CONFIG_DIRS", (root_ + "/none").c_str(), 1);
        unsetenv("DBUS_SESSION_BUS_ADDRESS");
        // The lambda needs no capture because root_ is static, which lets it convert to the plain
        // function pointer that atexit takes.
        std::atexit([] {
            std::error_code error;
            fs::remove_all(root_, error);
        });
    }

    void SetUp() override { fs::remove(log_); }

    // The launch log once the application has written `lines` lines (it runs on its own).
    std::string waitForLaunches(size_t lines = 1) {
        // Counts newline characters, so a partly written line does not count. Gives up after 200
        // tries 25 ms apart and returns an empty string.
        for (int i = 0; i < 200; ++i) {
            std::ifstream in(log_);
            std::stringstream text;
            text << in.rdbuf();
            std::string s = text.str();
            if (static_cast<size_t>(std::count(s.begin(), s.end(), '\n')) >= lines) {
                return s;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
        return {};
    }

    static inline std::string root_;
    static inline std::string log_;
};

TEST_F(PlatformAppsTest, NamesChooseTheApplication) {
    struct Case {
        std::string application;
        std::string expectedId;
        bool fellBack;
    };
    // An empty expectedId means the id is not compared, though the launch must still be Other.
    // fellBack marks names resolved to the default viewer with noSuchApplication set.
    const Case cases[] = {
        {"preview.app", "org.example.Viewer.desktop", false},
        {"Preview.app", "org.example.Viewer.desktop", false},
        {"org.example.Other.desktop", "org.example.Other.desktop", false},
        {root_ + "/data/applications/org.example.Other.desktop", "", false},
        {"Other.app", "org.example.Other.desktop", false},
        {"/Applications/Other Reader.app", "org.example.Other.desktop", false},
        {"iTunes.app", "org.example.Viewer.desktop", true},
        {"", "org.example.Viewer.desktop", true},
        {"missing.desktop", "org.example.Viewer.desktop", true},
    };
    for (const auto& c : cases) {
        // Calls SetUp for each case to clear the log, so waitForLaunches sees only that case's
        // launch.
        SetUp();
        const std::string file = "/tmp/some job.pdf";
        const auto result = IppVirtualDestination::openFileWithCatalogueApplication(file, c.application);
        EXPECT_TRUE(result.launched) << c.application << ": " << result.error;
        if (!c.expectedId.empty()) {
            EXPECT_EQ(result.applicationId, c.expectedId) << c.application;
        }
        EXPECT_EQ(result.noSuchApplication, c.fellBack) << c.application;
        const std::string launched = waitForLaunches();
        const std::string app = c.expectedId.empty() ? "org.example.Other.desktop" : c.expectedId;
        EXPECT_EQ(launched, app + " " + file + "\n") << c.application;
    }
}

TEST_F(PlatformAppsTest, MailComposesAMessageWithTheFileAttached) {
    const auto result = IppVirtualDestination::openFileWithCatalogueApplication("/tmp/a b.pdf", "mail.app");
    EXPECT_TRUE(result.launched) << result.error;
    EXPECT_EQ(result.applicationId, "mailer.desktop");
    EXPECT_EQ(waitForLaunches(), "mailer.desktop mailto:?attach=file:///tmp/a%2520b.pdf\n");
}

TEST_F(PlatformAppsTest, AnUnknownNameLaunchesNothing) {
    // Workspace itself has no fallback: unknown, empty and missing names launch nothing and report
    // noSuchApplication.
    for (const std::string name : {"iTunes", "", "missing.desktop", "/nowhere/missing.desktop"}) {
        const auto result = Workspace::openFileWithApplication("/tmp/x.pdf", name);
        EXPECT_FALSE(result.launched) << name;
        EXPECT_TRUE(result.noSuchApplication) << name;
    }
    // Choosing by MIME type goes through mimeapps.list, which names Viewer as the default for
    // application/pdf.
    const auto pdf = Workspace::openFileWithDefaultApplication("/tmp/x.pdf", "application/pdf");
    EXPECT_TRUE(pdf.launched) << pdf.error;
    EXPECT_FALSE(pdf.noSuchApplication);
    EXPECT_EQ(pdf.applicationId, "org.example.Viewer.desktop");
    EXPECT_EQ(waitForLaunches(), "org.example.Viewer.desktop /tmp/x.pdf\n");
}

}  // namespace
}  // namespace tavrin
