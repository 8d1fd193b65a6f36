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

}  // namespace
}  // namespace tavrin
