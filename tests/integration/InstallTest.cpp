// `cmake --install` into a staging folder: the daemon's bundle, its systemd user unit, the shared
// settings folder, and the configuration application's bundle (holding the status-bar application's)
// with its desktop entry and icon, as a package would lay them out.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace {

TEST(Install, LaysOutTheBundlesTheUserUnitTheSettingsFolderAndTheMenuEntry) {
    char pattern[] = "/tmp/tavrin-install-XXXXXX";
    const std::string stage = mkdtemp(pattern);
    const std::string command = "DESTDIR='" + stage + "' cmake --install '" + TAVRIN_BINARY_DIR +
                                "' --prefix /usr/local > '" + stage + "/install.log' 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0);

    const std::string contents = stage + "/usr/local/libexec/tavrinPro/tavrinProDaemon.app/Contents";
    for (const char* file :
         {"/Info.plist", "/tavrinProDaemon", "/urftopdf", "/Resources/Gray Tone.qfilter"}) {
        EXPECT_TRUE(fs::is_regular_file(contents + file)) << file;
    }
    EXPECT_EQ(access((contents + "/tavrinProDaemon").c_str(), X_OK), 0);
    std::stringstream plist;
    plist << std::ifstream(contents + "/Info.plist").rdbuf();
    EXPECT_NE(plist.str().find("<string>com.lumabrook.tavrinProDaemon</string>"), std::string::npos);
    EXPECT_NE(plist.str().find("<key>CFBundleVersion</key>\n\t<string>5.5.0</string>"), std::string::npos);

    std::stringstream unit;
    unit << std::ifstream(stage + "/usr/local/lib/systemd/user/tavrinProDaemon.service").rdbuf();
    EXPECT_NE(unit.str().find(
                  "ExecStart=/usr/local/libexec/tavrinPro/tavrinProDaemon.app/Contents/tavrinProDaemon\n"),
              std::string::npos)
        << unit.str();
    EXPECT_NE(unit.str().find("Restart=always\n"), std::string::npos);
    EXPECT_NE(unit.str().find("WantedBy=default.target\n"), std::string::npos);

    struct stat settings;
    ASSERT_EQ(stat((stage + "/Library/Application Support/tavrinPro").c_str(), &settings), 0);
    EXPECT_TRUE(S_ISDIR(settings.st_mode));
    EXPECT_EQ(settings.st_mode & 07777, 02775u);  // group-writable, new files keep the group

    // The configuration application, with the status-bar application inside, and its menu entry.
    const std::string app = stage + "/usr/local/libexec/tavrinPro/tavrinPro.app/Contents";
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
    const auto contains = [](const std::string& path, const std::string& text) {
        std::stringstream content;
        content << std::ifstream(path).rdbuf();
        return content.str().find(text) != std::string::npos;
    };
    EXPECT_TRUE(contains(app + "/Info.plist", "<string>com.lumabrook.tavrinPro</string>"));
    EXPECT_TRUE(contains(status + "/Info.plist", "<string>com.lumabrook.TavrinProStatus</string>"));
    EXPECT_TRUE(contains(status + "/Info.plist", "<key>CFBundleVersion</key>\n\t<string>5.5.0</string>"));
    const std::string entry = stage + "/usr/local/share/applications/tavrinPro.desktop";
    EXPECT_TRUE(contains(entry, "Exec=\"/usr/local/libexec/tavrinPro/tavrinPro.app/Contents/tavrinPro\"\n"));
    EXPECT_TRUE(contains(entry, "Icon=tavrinPro\n"));
    EXPECT_TRUE(fs::is_regular_file(stage + "/usr/local/share/icons/hicolor/scalable/apps/tavrinPro.svg"));
    if (access("/usr/bin/desktop-file-validate", X_OK) == 0) {
        EXPECT_EQ(std::system(("desktop-file-validate '" + entry + "'").c_str()), 0);
    }
    fs::remove_all(stage);
}

}  // namespace
