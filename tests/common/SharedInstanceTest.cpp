#include <gtest/gtest.h>

#include "common/PrinterList.h"
#include "common/TavrinPreferences.h"
#include "common/UserPreferences.h"
#include "tests/support/TempRoot.h"

namespace tavrin {
namespace {

// The shared instances live for the whole process, so they are tested in a program of their own with
// one test.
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

}  // namespace
}  // namespace tavrin
