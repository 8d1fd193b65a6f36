// `cmake --install` as a packager and a user run it: into a staging folder (DESTDIR), into a prefix of
// one's own (--prefix), and with a chosen install root. Every case lays out the daemon's bundle, its
// systemd user unit, the shared settings folder, and the configuration application's bundle (holding
// the status-bar application's) with its desktop entry and icon; every path written into an installed
// file follows the prefix and root in force at install time; nothing lands outside DESTDIR, the prefix
// and the root; and the install manifest lists every file, so that removing them uninstalls.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::string readFile(const std::string& path) {
    std::stringstream content;
    content << std::ifstream(path).rdbuf();
    return content.str();
}

struct InstallCase {
    const char* what;
    bool destdir;              // stage with DESTDIR=<stage>, else install straight into the stage
    std::string prefix;        // --prefix; "@" stands for the stage
    std::string root;          // TAVRIN_INSTALL_ROOT at install time; empty: not set
    std::string expectedRoot;  // the root the programs are given ("" for "/"); "@" stands for the stage
};

std::string withStage(std::string text, const std::string& stage) {
    if (const auto at = text.find('@'); at != std::string::npos) {
        text.replace(at, 1, stage);
    }
    return text;
}

TEST(Install, FollowsThePrefixAndTheRootInForceAtInstallTime) {
    const std::vector<InstallCase> cases = {
        {"a package staged for /usr/local", true, "/usr/local", "", ""},
        {"a prefix of one's own, no DESTDIR", false, "@/tavrin", "", "@/tavrin"},
        {"a staged prefix with a chosen root", true, "/opt/tavrin", "/srv/printing", "/srv/printing"},
        {"a staged prefix with the root /", true, "/opt/tavrin", "/", ""},
    };
    const bool realSettingsExisted = fs::exists("/Library/Application Support/tavrinPro");
    for (const InstallCase& c : cases) {
        SCOPED_TRACE(c.what);
        char pattern[] = "/tmp/tavrin-install-XXXXXX";
        const std::string stage = mkdtemp(pattern);
        const std::string prefix = withStage(c.prefix, stage);
        const std::string root = withStage(c.expectedRoot, stage);
        std::string command = "cmake --install '" + std::string(TAVRIN_BINARY_DIR) + "' --prefix '" + prefix +
                              "' > '" + stage + "/install.log' 2>&1";
        if (c.destdir) {
            command = "DESTDIR='" + stage + "' " + command;
        }
        command = (c.root.empty() ? "unset TAVRIN_INSTALL_ROOT; " : "TAVRIN_INSTALL_ROOT='" + c.root + "' ") +
                  command;
        ASSERT_EQ(std::system(command.c_str()), 0) << readFile(stage + "/install.log");
        // Where the files are, and the paths written into them.
        const std::string placed = (c.destdir ? stage : "") + prefix;
        const std::string bundles = prefix + "/libexec/tavrinPro";

        const std::string contents = placed + "/libexec/tavrinPro/tavrinProDaemon.app/Contents";
        for (const char* file :
             {"/Info.plist", "/tavrinProDaemon", "/urftopdf", "/Resources/Gray Tone.qfilter"}) {
            EXPECT_TRUE(fs::is_regular_file(contents + file)) << file;
        }
        EXPECT_EQ(access((contents + "/tavrinProDaemon").c_str(), X_OK), 0);
        const std::string plist = readFile(contents + "/Info.plist");
        EXPECT_NE(plist.find("<string>com.lumabrook.tavrinProDaemon</string>"), std::string::npos);
        EXPECT_NE(plist.find("<key>CFBundleVersion</key>\n\t<string>5.5.0</string>"), std::string::npos);

        const std::string unit = readFile(placed + "/lib/systemd/user/tavrinProDaemon.service");
        const std::string daemon = bundles + "/tavrinProDaemon.app/Contents/tavrinProDaemon";
        EXPECT_NE(unit.find("ExecStart=" + (root.empty() ? "" : "/usr/bin/env TAVRIN_ROOT=" + root + " ") +
                            daemon + "\n"),
                  std::string::npos)
            << unit;
        EXPECT_NE(unit.find("Restart=always\n"), std::string::npos);
        EXPECT_NE(unit.find("WantedBy=default.target\n"), std::string::npos);

        // The settings folder lies below DESTDIR and the root, and nowhere else.
        struct stat settings;
        const std::string settingsFolder =
            (c.destdir ? stage : "") + root + "/Library/Application Support/tavrinPro";
        ASSERT_EQ(stat(settingsFolder.c_str(), &settings), 0) << settingsFolder;
        EXPECT_TRUE(S_ISDIR(settings.st_mode));
        EXPECT_EQ(settings.st_mode & 07777, 02775u);  // group-writable, new files keep the group
        if (root != prefix) {
            EXPECT_FALSE(fs::exists(placed + "/Library")) << "a settings folder below the prefix";
        }
        if (!realSettingsExisted) {
            EXPECT_FALSE(fs::exists("/Library/Application Support/tavrinPro")) << "the real settings folder";
        }

        // The configuration application, with the status-bar application inside, and its menu entry.
        const std::string app = placed + "/libexec/tavrinPro/tavrinPro.app/Contents";
        const std::string status = app + "/Library/LoginItems/TavrinProStatus.app/Contents";
        for (const std::string& file :
             {app + "/Info.plist", app + "/tavrinPro", app + "/Resources/on.png", app + "/Resources/off.png",
              app + "/Resources/green.png", app + "/Resources/red.png", status + "/Info.plist",
              status + "/TavrinProStatus"}) {
            EXPECT_TRUE(fs::is_regular_file(file)) << file;
        }
        EXPECT_EQ(access((app + "/tavrinPro").c_str(), X_OK), 0);
        EXPECT_EQ(access((status + "/TavrinProStatus").c_str(), X_OK), 0);
        EXPECT_FALSE(fs::is_empty(status + "/Resources"));
        EXPECT_NE(readFile(app + "/Info.plist").find("<string>com.lumabrook.tavrinPro</string>"),
                  std::string::npos);
        const std::string statusPlist = readFile(status + "/Info.plist");
        EXPECT_NE(statusPlist.find("<string>com.lumabrook.TavrinProStatus</string>"), std::string::npos);
        EXPECT_NE(statusPlist.find("<key>CFBundleVersion</key>\n\t<string>5.5.0</string>"),
                  std::string::npos);
        const std::string entryPath = placed + "/share/applications/tavrinPro.desktop";
        const std::string entry = readFile(entryPath);
        EXPECT_NE(entry.find("Exec=" + (root.empty() ? "" : "env TAVRIN_ROOT=\"" + root + "\" ") + "\"" +
                             bundles + "/tavrinPro.app/Contents/tavrinPro\"\n"),
                  std::string::npos)
            << entry;
        EXPECT_NE(entry.find("Icon=tavrinPro\n"), std::string::npos);
        EXPECT_TRUE(fs::is_regular_file(placed + "/share/icons/hicolor/scalable/apps/tavrinPro.svg"));
        if (access("/usr/bin/desktop-file-validate", X_OK) == 0) {
            EXPECT_EQ(std::system(("desktop-file-validate '" + entryPath + "'").c_str()), 0);
        }

        // Uninstall as README says: remove every file the manifest lists (below DESTDIR when staged); no
        // file is left.
        const std::string manifest = std::string(TAVRIN_BINARY_DIR) + "/install_manifest.txt";
        ASSERT_EQ(std::system(("sed 's|^|" + (c.destdir ? stage : "") + "|' '" + manifest +
                               "' | xargs -d '\\n' rm -f")
                                  .c_str()),
                  0);
        for (const auto& left : fs::recursive_directory_iterator(placed)) {
            EXPECT_FALSE(left.is_regular_file()) << left.path() << " is left after the uninstall";
        }
        fs::remove_all(stage);
    }
}

}  // namespace
