#include <gtest/gtest.h>

#include "common/PrinterList.h"
#include "common/TavrinPreferences.h"
#include "common/UserPreferences.h"
#include "tests/support/TempRoot.h"

namespace tavrin {
namespace {

// The shared instances live for the whole process, one for each settings root; each test here runs
// under a root of its own.
TEST(SharedInstances, CreatedOnceOnTheFirstCallersPath) {
    test::TempRoot root;
    EXPECT_FALSE(PrinterList::backingStoreFilename());

    auto preferences = TavrinPreferences::sharedInstanceForSystemDaemon();
    EXPECT_EQ(preferences->backingStoreFilename(), root.path(TavrinPreferences::kSystemPath));
    EXPECT_EQ(TavrinPreferences::sharedInstance(), preferences);
    EXPECT_EQ(TavrinPreferences::sharedInstanceForSystemDaemon(), preferences);

    auto list = PrinterList::sharedInstanceForSystemDaemon();
    EXPECT_EQ(PrinterList::sharedInstanceForSystemDaemon(), list);
    EXPECT_EQ(PrinterList::backingStoreFilename(), root.path(PrinterList::kPath));

    auto user = UserPreferences::sharedInstance();
    EXPECT_EQ(UserPreferences::sharedInstance(), user);
    EXPECT_TRUE(user->checkVersion());
}

// The system accessor always serves the system path; the process's settings are the system ones as
// soon as they are open, even after a class asked for settings before the program opened them.
TEST(SharedInstances, TheSystemSettingsServeTheSystemPathWhoeverAskedFirst) {
    test::TempRoot root;
    auto early = TavrinPreferences::sharedInstance();
    EXPECT_EQ(early->backingStoreFilename(), root.path(TavrinPreferences::kUserPath));

    auto system = TavrinPreferences::sharedInstanceForSystemDaemon();
    EXPECT_EQ(system->backingStoreFilename(), root.path(TavrinPreferences::kSystemPath));
    EXPECT_EQ(TavrinPreferences::sharedInstance(), system);
}

// A later root in the same process (the next test of a test program) gets stores of its own, on its
// own paths, whatever the earlier root made.
TEST(SharedInstances, EachRootHasItsOwn) {
    std::shared_ptr<TavrinPreferences> first;
    std::shared_ptr<PrinterList> firstList;
    std::shared_ptr<UserPreferences> firstUser;
    {
        test::TempRoot root;
        first = TavrinPreferences::sharedInstance();
        firstList = PrinterList::sharedInstanceForSystemDaemon();
        firstUser = UserPreferences::sharedInstance();
        first->setRunning(false);
    }
    test::TempRoot other;
    EXPECT_FALSE(PrinterList::backingStoreFilename());
    auto preferences = TavrinPreferences::sharedInstanceForSystemDaemon();
    EXPECT_NE(preferences, first);
    EXPECT_EQ(preferences->backingStoreFilename(), other.path(TavrinPreferences::kSystemPath));
    EXPECT_TRUE(preferences->running());
    EXPECT_NE(PrinterList::sharedInstanceForSystemDaemon(), firstList);
    EXPECT_EQ(PrinterList::backingStoreFilename(), other.path(PrinterList::kPath));
    EXPECT_NE(UserPreferences::sharedInstance(), firstUser);
}

}  // namespace
}  // namespace tavrin
