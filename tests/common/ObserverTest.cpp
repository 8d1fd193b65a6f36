/*
 * Tests the weak-reference helper and the order in which observer lists deliver announcements from
 * the printer catalogue and both preference stores. Recorder observers append a labelled entry to
 * one shared journal, so each test checks the exact sequence of deliveries. The cases cover
 * duplicate registration, observers released before an announcement, an observer that sets off
 * another store's announcement mid-delivery, and registration during an announcement.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/ObserverList.h"
#include "common/PrinterList.h"
#include "common/TavrinPreferences.h"
#include "common/UserPreferences.h"
#include "common/WeakReference.h"
#include "tests/support/TempRoot.h"

namespace tavrin {
namespace {

struct Thing {
    int value = 0;
};

// A weak reference compares by the address it was made from, so equality still works after the
// object is gone; two null references compare equal to each other but not to a live one.
TEST(WeakReference, IdentityIsTheOriginalAddress) {
    auto thing = std::make_shared<Thing>();
    auto other = std::make_shared<Thing>();
    auto holder = WeakReference<Thing>::weakReferenceWithObject(thing);
    EXPECT_EQ(holder.lock(), thing);
    EXPECT_TRUE(holder.isEqual(WeakReference<Thing>::weakReferenceWithObject(thing)));
    EXPECT_FALSE(holder.isEqual(WeakReference<Thing>::weakReferenceWithObject(other)));

    const void* address = thing.get();
    thing.reset();
    EXPECT_EQ(holder.lock(), nullptr);  // never keeps the object alive
    // The address stays readable after the object has expired, so identity survives the object.
    EXPECT_EQ(holder.originalObjectValue(), address);

    WeakReference<Thing> nil1(nullptr), nil2(nullptr);
    EXPECT_EQ(nil1.lock(), nullptr);
    EXPECT_TRUE(nil1.isEqual(nil2));
    EXPECT_FALSE(nil1.isEqual(WeakReference<Thing>::weakReferenceWithObject(other)));
}

// Records every announcement it hears, with its own label, in one shared journal.
class Recorder : public TavrinPreferencesObserver,
                 public UserPreferencesObserver,
                 public PrinterListObserver {
public:
    // The journal is held by reference, so it must outlive the recorder; here the fixture owns it
    // and the recorders are locals of each test.
    Recorder(std::string label, std::vector<std::string>& journal)
        : label_(std::move(label)), journal_(journal) {}
    void preferencesDidChange(TavrinPreferences&) override { journal_.push_back(label_ + ":preferences"); }
    void userPreferencesDidChange(UserPreferences&) override { journal_.push_back(label_ + ":user"); }
    // After journaling, the optional hook runs, which lets a test act from inside an announcement.
    void printerListDidChange(PrinterList&) override {
        journal_.push_back(label_ + ":printers");
        if (onPrinters) {
            onPrinters();
        }
    }
    std::function<void()> onPrinters;

private:
    std::string label_;
    std::vector<std::string>& journal_;
};

// Stores in these tests are opened at paths given by root, and each test starts with an empty
// journal.
class AnnouncementTest : public ::testing::Test {
protected:
    test::TempRoot root;
    std::vector<std::string> journal;
};

// An empty list calls the callback zero times.
TEST_F(AnnouncementTest, EmptyListAnnouncesNothing) {
    ObserverList<Thing> list;
    int calls = 0;
    list.announce([&](Thing&) { ++calls; });
    EXPECT_EQ(calls, 0);
}

// a is registered twice and is heard twice per announcement, and b is released before any
// announcement and is skipped. The read and the write each announce once, in registration order,
// giving a, a, c twice.
TEST_F(AnnouncementTest, RegistrationOrderDoublesAndReleasedObservers) {
    auto list = PrinterList::createWithPath(root.path(PrinterList::kPath));
    auto a = std::make_shared<Recorder>("a", journal);
    auto b = std::make_shared<Recorder>("b", journal);
    auto c = std::make_shared<Recorder>("c", journal);
    list->addObserver(a);
    list->addObserver(b);
    list->addObserver(a);
    list->addObserver(c);
    b.reset();
    list->readPrinterList();
    list->writePrinterList();
    EXPECT_EQ(journal, (std::vector<std::string>{"a:printers", "a:printers", "c:printers", "a:printers",
                                                 "a:printers", "c:printers"}));
}

// first's hook reads the user preferences while the printer announcement is still running. The
// nested user announcement reaches second before the printer announcement goes on to second, so
// announcements run at once and nest.
TEST_F(AnnouncementTest, AnObserverThatTouchesAnotherStoreFinishesFirst) {
    auto list = PrinterList::createWithPath(root.path(PrinterList::kPath));
    auto preferences = UserPreferences::create();
    auto first = std::make_shared<Recorder>("first", journal);
    auto second = std::make_shared<Recorder>("second", journal);
    first->onPrinters = [&] { preferences->readPreferences(); };
    preferences->addObserver(second);
    list->addObserver(first);
    list->addObserver(second);
    list->readPrinterList();
    EXPECT_EQ(journal, (std::vector<std::string>{"first:printers", "second:user", "second:printers"}));
}

// late is added during the first announcement and is not called in it; the second read calls
// first, then late. The flag stops first from adding late again on the second read, which would
// register it twice.
TEST_F(AnnouncementTest, RegisteringDuringAnAnnouncementCountsFromTheNextOne) {
    auto list = PrinterList::createWithPath(root.path(PrinterList::kPath));
    auto first = std::make_shared<Recorder>("first", journal);
    auto late = std::make_shared<Recorder>("late", journal);
    bool registered = false;
    first->onPrinters = [&] {
        if (!registered) {
            registered = true;
            list->addObserver(late);
        }
    };
    list->addObserver(first);
    list->readPrinterList();
    list->readPrinterList();
    EXPECT_EQ(journal, (std::vector<std::string>{"first:printers", "first:printers", "late:printers"}));
}

// Each read and each write of either store announces once, giving four entries, in call order.
TEST_F(AnnouncementTest, EveryStoreAnnouncesEachReadAndWrite) {
    auto preferences = TavrinPreferences::createWithPath(root.path(TavrinPreferences::kSystemPath));
    auto user = UserPreferences::create();
    auto recorder = std::make_shared<Recorder>("r", journal);
    preferences->addObserver(recorder);
    user->addObserver(recorder);
    preferences->readPreferences();
    preferences->writePreferences();  // fails: no folder yet; still announced
    user->writePreferences();
    user->readPreferences();
    EXPECT_EQ(journal, (std::vector<std::string>{"r:preferences", "r:preferences", "r:user", "r:user"}));
}

}  // namespace
}  // namespace tavrin
