/*
 * Checks UserPreferences, whose file lives under the current home. Defaults depend on whether a
 * dictionary was read, writes hold exactly two booleans, and the path is worked out anew from
 * whichever TempRoot is current.
 */
#include <gtest/gtest.h>

#include "common/PropertyList.h"
#include "common/UserPreferences.h"
#include "tests/support/TempRoot.h"

namespace tavrin {
namespace {

class UserPreferencesTest : public ::testing::Test {
protected:
    void writeSettings(const std::string& bytes) { root.writeFile(UserPreferences::kPath, bytes); }
    static std::string xml(PlistValue::Dictionary dictionary) {
        return PropertyList::toXml(PlistValue(std::move(dictionary)));
    }

    test::TempRoot root;
};

// When no dictionary comes back (no file, an empty file, text that is not a plist, or an array
// root), both keys are true. Once a dictionary is read, an absent key is false. "Yes" and 1 read
// true, while "0" and an array read false.
TEST_F(UserPreferencesTest, DefaultsDependOnWhetherADictionaryWasRead) {
    struct Case {
        const char* label;
        std::optional<std::string> file;
        bool checkVersion;
        bool statusBarEnabled;
    };
    const Case cases[] = {
        {"no file", std::nullopt, true, true},
        {"empty file", std::string(), true, true},
        {"not a plist", std::string("{not a plist"), true, true},
        {"array root", PropertyList::toXml(PlistValue::Array{}), true, true},
        {"empty dictionary", xml({}), false, false},
        {"only statusBarEnabled false", xml({{"statusBarEnabled", false}}), false, false},
        {"strings", xml({{"newVersionEnabled", "Yes"}, {"statusBarEnabled", "0"}}), true, false},
        {"other types read as NO", xml({{"newVersionEnabled", PlistValue::Array{}}, {"statusBarEnabled", 1}}),
         false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // Each case gets a fresh root, so one case's file does not reach the next. Afterwards the
        // file equals what was planted, or is still absent, so create never writes.
        test::TempRoot own;
        if (c.file) {
            own.writeFile(UserPreferences::kPath, *c.file);
        }
        auto preferences = UserPreferences::create();
        EXPECT_EQ(preferences->checkVersion(), c.checkVersion);
        EXPECT_EQ(preferences->statusBarEnabled(), c.statusBarEnabled);
        EXPECT_EQ(own.readFile(UserPreferences::kPath), c.file);
    }
}

TEST_F(UserPreferencesTest, WriteHoldsExactlyTheTwoBooleansAndReadsBack) {
    // Writing .keep makes the Preferences folder, which the write needs in order to succeed.
    root.writeFile("~/Library/Preferences/.keep", "");
    auto preferences = UserPreferences::create();
    preferences->setCheckVersion(false);
    preferences->setStatusBarEnabled(true);
    preferences->writePreferences();
    EXPECT_EQ(PropertyList::readFile(root.path(UserPreferences::kPath)),
              PlistValue(PlistValue::Dictionary{{"newVersionEnabled", false}, {"statusBarEnabled", true}}));
    auto reread = UserPreferences::create();
    EXPECT_FALSE(reread->checkVersion());
    EXPECT_TRUE(reread->statusBarEnabled());
}

TEST_F(UserPreferencesTest, PathFollowsTheHomeOfTheMoment) {
    auto preferences = UserPreferences::create();
    EXPECT_EQ(preferences->backingStoreFilename(),
              root.home() + "/Library/Preferences/com.lumabrook.tavrinUserPreferences.plist");
    // Making a second root moves the same store's path under the new root's home.
    test::TempRoot other;
    EXPECT_EQ(preferences->backingStoreFilename(), other.path(UserPreferences::kPath));
}

}  // namespace
}  // namespace tavrin
