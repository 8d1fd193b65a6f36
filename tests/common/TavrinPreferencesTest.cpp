/*
 * Checks TavrinPreferences against a settings file under a TempRoot. open() makes a new store on
 * the system path, which reads the file as it is created, while readPreferences reads again into
 * the same store. The tests cover defaults for missing or unreadable files, lenient reading of
 * values, writes of exactly four keys, how failed writes reach observers, and reset.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

#include "common/PropertyList.h"
#include "common/TavrinPreferences.h"
#include "tests/support/TempRoot.h"

namespace tavrin {
namespace {

// The two notifications are counted separately, so a test can compare how many changes were
// announced with how many failures were told.
class CountingObserver : public TavrinPreferencesObserver {
public:
    void preferencesDidChange(TavrinPreferences&) override { ++calls; }
    void preferencesWriteDidFail(TavrinPreferences&) override { ++failures; }
    int calls = 0;
    int failures = 0;
};

class TavrinPreferencesTest : public ::testing::Test {
protected:
    std::shared_ptr<TavrinPreferences> open() {
        return TavrinPreferences::createWithPath(root.path(TavrinPreferences::kSystemPath));
    }
    void writeSettings(const std::string& bytes) { root.writeFile(TavrinPreferences::kSystemPath, bytes); }
    static std::string xml(PlistValue::Dictionary dictionary) {
        return PropertyList::toXml(PlistValue(std::move(dictionary)));
    }

    test::TempRoot root;
};

// None of these cases can be read as a dictionary; "huge" is one byte past kMaxFileSize. After
// open the file still holds exactly the bytes written, so reading never rewrites it.
TEST_F(TavrinPreferencesTest, UnreadableFilesGiveTheDefaultsWithoutWriting) {
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"empty", ""},
        {"garbage", std::string("\x00\xff\x13garbage\x01\x00", 12)},
        {"truncated xml", xml({{"running", false}}).substr(0, 60)},
        {"truncated binary",
         PropertyList::toBinary(PlistValue::Dictionary{{"running", false}}).substr(0, 20)},
        {"array root", PropertyList::toXml(PlistValue::Array{PlistValue("running")})},
        {"string root", PropertyList::toXml(PlistValue("running"))},
        {"huge", std::string(PropertyList::kMaxFileSize + 1, ' ')},
    };
    for (const auto& [label, bytes] : cases) {
        SCOPED_TRACE(label);
        writeSettings(bytes);
        auto preferences = open();
        EXPECT_TRUE(preferences->running());
        EXPECT_FALSE(preferences->hideComputerName());
        EXPECT_FALSE(preferences->useStaticTCPPort());
        EXPECT_EQ(preferences->latestVersion(), 0);
        EXPECT_EQ(root.readFile(TavrinPreferences::kSystemPath), bytes);
    }
}

TEST_F(TavrinPreferencesTest, MissingFileGivesDefaults) {
    auto preferences = open();
    EXPECT_TRUE(preferences->running());
    EXPECT_FALSE(preferences->hideComputerName());
    EXPECT_FALSE(preferences->useStaticTCPPort());
    EXPECT_EQ(preferences->latestVersion(), 0);
    // Opening a store on a missing file does not create the file.
    EXPECT_FALSE(root.exists(TavrinPreferences::kSystemPath));
}

TEST_F(TavrinPreferencesTest, ReadsPresentKeysLenientlyAndDefaultsTheRest) {
    writeSettings(xml({{"running", false}}));
    auto preferences = open();
    EXPECT_FALSE(preferences->running());
    EXPECT_FALSE(preferences->useStaticTCPPort());

    // Strings and numbers are converted: "no" reads false, "  +007" and 2 read true, and "55000"
    // gives 55000.
    writeSettings(xml({{"running", "no"},
                       {"UseStaticPort", "  +007"},
                       {"hideComputerNameEnabled", 2},
                       {"latestVer", "55000"}}));
    preferences->readPreferences();
    EXPECT_FALSE(preferences->running());
    EXPECT_TRUE(preferences->useStaticTCPPort());
    EXPECT_TRUE(preferences->hideComputerName());
    EXPECT_EQ(preferences->latestVersion(), 55000);

    // Values of other types read as the key's default.
    writeSettings(xml({{"running", PlistValue::Array{}},
                       {"UseStaticPort", PlistValue::Data{1}},
                       {"latestVer", PlistValue::Dictionary{}}}));
    // running was false before this, and an array puts it back to true. A reread replaces the
    // values in memory; it does not keep the old ones.
    preferences->readPreferences();
    EXPECT_TRUE(preferences->running());
    EXPECT_FALSE(preferences->useStaticTCPPort());
    EXPECT_EQ(preferences->latestVersion(), 0);
}

TEST_F(TavrinPreferencesTest, WriteHoldsExactlyTheFourKeysInPlace) {
    // The foreign key is dropped by the write, and hideComputerNameEnabled is written with its
    // default even though it was never set.
    root.writeFile(TavrinPreferences::kSystemPath, xml({{"foreign", "kept?"}, {"running", true}}));
    auto preferences = open();
    preferences->setRunning(false);
    preferences->setUseStaticTCPPort(true);
    preferences->setLatestVersion(55001);
    preferences->writePreferences();

    auto written = PropertyList::readFile(root.path(TavrinPreferences::kSystemPath));
    ASSERT_TRUE(written);
    EXPECT_EQ(*written, PlistValue(PlistValue::Dictionary{{"hideComputerNameEnabled", false},
                                                          {"running", false},
                                                          {"UseStaticPort", true},
                                                          {"latestVer", 55001}}));
    // The written file is XML, not binary.
    EXPECT_NE(root.readFile(TavrinPreferences::kSystemPath)->find("<?xml"), std::string::npos);
    auto reread = open();
    EXPECT_FALSE(reread->running());
    EXPECT_TRUE(reread->useStaticTCPPort());
    EXPECT_EQ(reread->latestVersion(), 55001);
}

// A failed write leaves the file, brings its values back (what observers show is what is on disk) and
// is told once for a run of failures with one reason.
TEST_F(TavrinPreferencesTest, FailedWriteBringsBackWhatIsOnDiskAndIsToldOnce) {
    auto preferences = open();  // no folder: every write fails
    auto observer = std::make_shared<CountingObserver>();
    preferences->addObserver(observer);
    // Each attempt fails and running comes back true. Each attempt announces a change, but the
    // failure is told only once, because both failures have the same reason.
    for (int attempt = 0; attempt < 2; ++attempt) {
        preferences->setRunning(false);
        EXPECT_FALSE(preferences->writePreferences());
        EXPECT_TRUE(preferences->running());  // the default of the missing file
    }
    EXPECT_EQ(observer->calls, 2);
    EXPECT_EQ(observer->failures, 1);
    // The reason is the system's text for the missing folder, and the failed write did not create
    // the folder.
    EXPECT_EQ(preferences->file().writeProblem(), "No such file or directory");
    EXPECT_FALSE(root.exists("/Library/Application Support/tavrinPro"));

    // Writing an empty file makes the folder, so this write succeeds. Once the folder is removed
    // again, the next failure counts as news.
    writeSettings("");  // the folder comes: the write succeeds, and the next failure is news again
    preferences->setRunning(false);
    EXPECT_TRUE(preferences->writePreferences());
    EXPECT_FALSE(preferences->running());
    std::filesystem::remove_all(root.path("/Library/Application Support/tavrinPro"));
    EXPECT_FALSE(preferences->writePreferences());
    EXPECT_EQ(observer->failures, 2);
}

TEST_F(TavrinPreferencesTest, ResetLeavesFileAloneAnnouncesTwiceAndClearsUserDefaults) {
    writeSettings(xml({{"running", false}}));
    std::string defaults = "~/Library/Preferences/com.lumabrook.StoresTest.plist";
    root.writeFile(defaults, xml({{"running", true}, {"latestVer", 3}, {"other", "stays"}}));
    auto preferences = open();
    preferences->setRunning(true);
    auto observer = std::make_shared<CountingObserver>();
    preferences->addObserver(observer);

    // Reset leaves the settings file as it was and reads it back, so running returns to the file's
    // false. It announces two changes, and it removes running and latestVer from the user defaults
    // file while keeping the other key.
    preferences->resetPreferences();

    EXPECT_EQ(observer->calls, 2);
    EXPECT_FALSE(preferences->running());
    EXPECT_EQ(root.readFile(TavrinPreferences::kSystemPath), xml({{"running", false}}));
    EXPECT_EQ(PropertyList::readFile(root.path(defaults)),
              PlistValue(PlistValue::Dictionary{{"other", "stays"}}));
}

}  // namespace
}  // namespace tavrin
