// A settings file that is present but cannot be read is never written over, whatever stands there,
// until it is moved aside; whatever it is, moving it aside keeps it whole under a dated name.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <regex>

#include "common/PropertyList.h"
#include "common/SettingsFile.h"
#include "common/TavrinPreferences.h"
#include "common/UserPreferences.h"
#include "tests/support/TempRoot.h"
#include "tests/support/TestFiles.h"

namespace tavrin {
namespace {

namespace fs = std::filesystem;

using test::fileContents;

// Writes the bytes as given and replaces any regular file already there. The stream is a
// temporary, so it is flushed and closed before the statement ends, and the next line sees the
// whole file.
void put(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// What stands at a path, as a text to compare before and after.
std::string whatIsAt(const std::string& path) {
    // symlink_status looks at the link itself. A link, even a dangling one, reads as "link to
    // <target>", not as what it points at or as "nothing".
    const auto status = fs::symlink_status(path);
    switch (status.type()) {
        case fs::file_type::symlink:
            return "link to " + fs::read_symlink(path).string();
        case fs::file_type::fifo:
            return "fifo";
        case fs::file_type::directory:
            return "folder";
        case fs::file_type::regular:
            // The size plus the first 64 bytes are enough to notice any change in length or in the
            // head, without putting 18 MB into a failure message.
            return "file of " + std::to_string(fs::file_size(path)) +
                   " bytes: " + fileContents(path).substr(0, 64);
        // This covers a path where nothing stands, and any other kind of entry, such as a socket.
        default:
            return "nothing";
    }
}

// A valid catalogue of `count` printers, as the application writes it (about 200 bytes a printer).
std::string catalogue(int count) {
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n";
    for (int i = 0; i < count; ++i) {
        const std::string name = "Printer " + std::to_string(i);
        // Each printer is a dictionary of NAME, TYPE and FOLDER under its own key. 90003 printers
        // at about 200 bytes each come to about 18 MB, past the 16 MiB (16,777,216 bytes) that the
        // first case expects to be refused.
        xml += "\t<key>" + name + "</key>\n\t<dict>\n\t\t<key>NAME</key>\n\t\t<string>" + name +
               "</string>\n\t\t<key>TYPE</key>\n\t\t<string>STF</string>\n\t\t<key>FOLDER</key>\n\t\t"
               "<string>/home/someone/Documents/tavrinPDF</string>\n\t</dict>\n";
    }
    return xml + "</dict>\n</plist>\n";
}

// Every test gets its own TempRoot. path() is the catalogue under it, and at() names a file
// straight in the root's base, outside the settings folder. SetUp makes the settings folder, so
// each case fails on what stands at the path and not on a missing folder.
class SettingsFileTest : public ::testing::Test {
protected:
    std::string path() const { return root_.path("/Library/Application Support/tavrinPro/printers.plist"); }
    std::string at(const std::string& name) const { return root_.base() + "/" + name; }
    void SetUp() override { fs::create_directories(fs::path(path()).parent_path()); }

    test::TempRoot root_;
};

TEST_F(SettingsFileTest, AnUnreadableFileIsNeverWrittenOverUntilMovedAside) {
    // This file is the target of the "link to a file" case. It must still hold the same dictionary
    // after the refused write, which shows the write did not go through the link.
    put(at("elsewhere.plist"), PropertyList::toXml(PlistValue::Dictionary{{"private", "kept"}}));
    struct Case {
        const char* label;
        // plant makes the unreadable thing at the path. problem is the text the read's explanation
        // must start with.
        std::function<void(const std::string&)> plant;
        const char* problem;
    };
    // The dangling link points at created.plist. The test checks that it never comes into being,
    // since a write that followed the link would make it.
    const Case cases[] = {
        {"18 MB catalogue", [](const std::string& p) { put(p, catalogue(90003)); },
         "it is larger than 16 MiB"},
        {"cut to 400 bytes", [](const std::string& p) { put(p, catalogue(10).substr(0, 400)); },
         "it is not a property list"},
        {"nested 65 deep", [](const std::string& p) { put(p, test::nestedPlist(65)); },
         "it is not a property list"},
        {"garbage", [](const std::string& p) { put(p, std::string("\x00\xff garbage", 10)); },
         "it is not a property list"},
        {"array root", [](const std::string& p) { put(p, PropertyList::toXml(PlistValue::Array{})); },
         "it does not hold a dictionary"},
        {"fifo", [](const std::string& p) { ASSERT_EQ(mkfifo(p.c_str(), 0644), 0); },
         "it is not a regular file"},
        {"folder", [](const std::string& p) { fs::create_directory(p); }, "it is not a regular file"},
        {"link to a file", [&](const std::string& p) { fs::create_symlink(at("elsewhere.plist"), p); },
         "it is a symbolic link"},
        {"dangling link", [&](const std::string& p) { fs::create_symlink(at("created.plist"), p); },
         "it is a symbolic link"},
    };
    const PlistValue value(PlistValue::Dictionary{{"Mine", PlistValue::Dictionary{{"TYPE", "OWA"}}}});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        c.plant(path());
        // The description is taken once, after planting, and compared after the refused write and
        // again after the move.
        const std::string before = whatIsAt(path());
        SettingsFile file(path());
        // The read runs on its own thread, and the wait is bounded to 5 seconds, because opening a
        // fifo for reading blocks until a writer comes. A read that waits on it is reported as
        // "blocked".
        auto reading = std::async(std::launch::async, [&] { return file.read(); });
        ASSERT_EQ(reading.wait_for(std::chrono::seconds(5)), std::future_status::ready) << "blocked";
        EXPECT_FALSE(reading.get());
        EXPECT_EQ(file.state(), SettingsFile::State::unreadable);
        EXPECT_TRUE(file.readProblem().starts_with(c.problem)) << file.readProblem();

        EXPECT_FALSE(file.write(value));
        EXPECT_FALSE(file.writeFailureIsNews()) << "a refusal is told when the file is found unreadable";
        // The same text as before shows that nothing at the path changed: not its kind, size or
        // head, nor a link's target.
        EXPECT_EQ(whatIsAt(path()), before);
        EXPECT_EQ(PropertyList::readFile(at("elsewhere.plist")),
                  PlistValue(PlistValue::Dictionary{{"private", "kept"}}));
        // symlink_status is used so that even a link left at created.plist would count as
        // existing.
        EXPECT_FALSE(fs::exists(fs::symlink_status(at("created.plist"))));

        // Moved aside whole, the thing itself (a link stays a link); then the file is written anew.
        const auto moved = file.moveAside();
        ASSERT_TRUE(moved);
        // The new name is "printers-", eight digits, a dash, six digits, an optional dash and
        // number, then ".plist".
        EXPECT_TRUE(std::regex_match(fs::path(*moved).filename().string(),
                                     std::regex(R"(printers-\d{8}-\d{6}(-\d+)?\.plist)")))
            << *moved;
        EXPECT_EQ(fs::path(*moved).parent_path(), fs::path(path()).parent_path());
        // The moved thing matches the first description: a fifo stays a fifo, a folder stays a
        // folder, and a link keeps its target.
        EXPECT_EQ(whatIsAt(*moved), before);
        // Once the thing is moved, the path counts as absent and a write is allowed again.
        EXPECT_EQ(file.state(), SettingsFile::State::absent);
        EXPECT_TRUE(file.write(value));
        EXPECT_EQ(PropertyList::readFile(path()), value);
        // The write made a new file at the path itself, not one through the dangling link.
        EXPECT_FALSE(fs::exists(fs::symlink_status(at("created.plist"))));
        // remove_all is used because the moved thing may be a folder. Clearing both leaves the
        // path empty for the next case's plant.
        fs::remove_all(*moved);
        fs::remove(path());
    }
}

// The stores on a file they cannot read: the defaults, and a write that leaves the file alone. (The
// catalogue's store is the table above's file; its writes go through the same SettingsFile.)
TEST_F(SettingsFileTest, StoresKeepTheirDefaultsAndLeaveAnUnreadableFileAlone) {
    // root_.path places the system preferences path under the temp root.
    const std::string preferences = root_.path(TavrinPreferences::kSystemPath);
    // The text is cut off in the middle of a value, so the file cannot be parsed.
    const std::string cut = "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>running</key><fal";
    put(preferences, cut);
    auto store = TavrinPreferences::createWithPath(preferences);
    // running reads true, its default, because nothing could be read from the file.
    EXPECT_TRUE(store->running());
    store->setRunning(false);
    EXPECT_FALSE(store->writePreferences());
    // The failed write brings back what the file gives, so the earlier setRunning(false) is
    // undone.
    EXPECT_TRUE(store->running()) << "the window shows what the file gives: the defaults";
    EXPECT_EQ(fileContents(preferences), cut);

    // The moved copy keeps the cut bytes. The path is then free for a fresh write, which a new
    // store reads back as false.
    const auto moved = store->moveFileAside();
    ASSERT_TRUE(moved);
    EXPECT_EQ(fileContents(*moved), cut);
    store->setRunning(false);
    EXPECT_TRUE(store->writePreferences());
    EXPECT_FALSE(TavrinPreferences::createWithPath(preferences)->running());

    const std::string user = root_.path(UserPreferences::kPath);
    fs::create_directories(fs::path(user).parent_path());
    // With a fifo at the user path, the write is refused, the default of true stays, and the fifo
    // is still there afterwards.
    ASSERT_EQ(mkfifo(user.c_str(), 0644), 0);
    auto userStore = UserPreferences::create();
    userStore->setCheckVersion(false);
    EXPECT_FALSE(userStore->writePreferences());
    EXPECT_TRUE(userStore->checkVersion());
    EXPECT_EQ(whatIsAt(user), "fifo");
}

}  // namespace
}  // namespace tavrin
