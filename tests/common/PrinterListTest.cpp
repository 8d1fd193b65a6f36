/*
 * Tests the printer catalogue, a property-list dictionary of records keyed by printer name. Edits
 * happen in memory and reach disk only through writePrinterList; a read, a write or a reload of
 * changed content announces to observers. A failing write brings back what is on disk, and two
 * failing writes in a row report the failure once. The fixture opens each list at the catalogue
 * path inside a temporary root and can write a catalogue there as XML.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "common/PrinterList.h"
#include "common/PropertyList.h"
#include "tests/support/TempRoot.h"

namespace tavrin {
namespace {

class PrinterListTest : public ::testing::Test {
protected:
    std::shared_ptr<PrinterList> open() { return PrinterList::createWithPath(root.path(PrinterList::kPath)); }
    void writeCatalogue(const PlistValue& value) {
        root.writeFile(PrinterList::kPath, PropertyList::toXml(value));
    }

    test::TempRoot root;
};

// Counts change announcements and write failures separately.
class CountingObserver : public PrinterListObserver {
public:
    void printerListDidChange(PrinterList&) override { ++calls; }
    void printerListWriteDidFail(PrinterList&) override { ++failures; }
    int calls = 0;
    int failures = 0;
};

// Empty, unparseable or non-dictionary content reads as an empty catalogue, and opening leaves the
// file's bytes untouched.
TEST_F(PrinterListTest, UnreadableOrMissingFileIsAnEmptyCatalogue) {
    for (const char* bytes : {"", "garbage", "<?xml version=\"1.0\"?><plist><array/></plist>"}) {
        SCOPED_TRACE(bytes);
        root.writeFile(PrinterList::kPath, bytes);
        auto list = open();
        EXPECT_TRUE(list->getPrinterNames().empty());
        EXPECT_FALSE(list->isPrinterInList("x"));
        EXPECT_EQ(root.readFile(PrinterList::kPath), bytes);
    }
}

// Adding a record does not announce; the write does, once. It creates the missing folder and
// writes XML that reads back as the single record.
TEST_F(PrinterListTest, FirstWriteCreatesTheFolderAndWritesXml) {
    auto list = open();
    ASSERT_FALSE(root.exists("/Library/Application Support/tavrinPro"));
    auto observer = std::make_shared<CountingObserver>();
    list->addObserver(observer);
    EXPECT_TRUE(
        list->addPrinterToList("Office", *PrinterConfig::createLocalPrinterWithName("Office", "Office")));
    EXPECT_EQ(observer->calls, 0);
    list->writePrinterList();
    EXPECT_EQ(observer->calls, 1);
    auto text = root.readFile(PrinterList::kPath);
    ASSERT_TRUE(text);
    EXPECT_NE(text->find("<?xml"), std::string::npos);
    EXPECT_EQ(PropertyList::readFile(root.path(PrinterList::kPath)),
              PlistValue(PlistValue::Dictionary{
                  {"Office",
                   PlistValue::Dictionary{{"NAME", "Office"}, {"QUEUENAME", "Office"}, {"TYPE", "LOCAL"}}}}));
}

// Names sort by byte value, so upper-case letters come before lower-case: Beta, Zeta, alpha.
TEST_F(PrinterListTest, NamesSortByteWise) {
    auto list = open();
    for (const char* name : {"Zeta", "alpha", "Beta"}) {
        list->addPrinterToList(name, *PrinterConfig::createSaveToFileWithName(name, "/tmp"));
    }
    EXPECT_EQ(list->getPrinterNames(), (std::vector<std::string>{"Beta", "Zeta", "alpha"}));
}

// A non-dictionary entry still counts as a name, but asking for its record gives null, just as for
// a missing name.
TEST_F(PrinterListTest, NonDictionaryEntryIsListedButGivesNoRecord) {
    writeCatalogue(PlistValue::Dictionary{
        {"Odd", "just a string"}, {"Good", PlistValue::Dictionary{{"TYPE", "OWA"}, {"APP", "Preview"}}}});
    auto list = open();
    EXPECT_TRUE(list->isPrinterInList("Odd"));
    EXPECT_EQ(list->getPrinterNames(), (std::vector<std::string>{"Good", "Odd"}));
    EXPECT_EQ(list->getPrinterConfigByName("Odd"), nullptr);
    EXPECT_EQ(list->getPrinterConfigByName("Missing"), nullptr);
    auto good = list->getPrinterConfigByName("Good");
    ASSERT_TRUE(good);
    EXPECT_TRUE(good->isOpenWithAppType());
    EXPECT_EQ(good->app(), "Preview");
}

// Replacing A, adding B, removing A and removing an absent name change only memory and announce
// nothing; reading again throws them away and announces once.
TEST_F(PrinterListTest, ChangesInMemoryStayThereUntilWritten) {
    writeCatalogue(PlistValue::Dictionary{{"A", PlistValue::Dictionary{{"TYPE", "STF"}}}});
    auto list = open();
    auto observer = std::make_shared<CountingObserver>();
    list->addObserver(observer);
    auto before = root.readFile(PrinterList::kPath);

    EXPECT_TRUE(list->addPrinterToList("A", *PrinterConfig::createOpenUsingAppWithName("A", "Mail")));
    list->addPrinterToList("B", *PrinterConfig::createOpenUsingAppWithName("B", "Mail"));
    list->removePrinterFromList("A");
    list->removePrinterFromList("never there");
    EXPECT_EQ(list->getPrinterNames(), (std::vector<std::string>{"B"}));
    EXPECT_EQ(observer->calls, 0);
    EXPECT_EQ(root.readFile(PrinterList::kPath), before);

    list->readPrinterList();
    EXPECT_EQ(observer->calls, 1);
    EXPECT_EQ(list->getPrinterNames(), (std::vector<std::string>{"A"}));
}

// addPrinterToList stores a copy and getPrinterConfigByName returns one, so changes on either side
// do not reach the catalogue.
TEST_F(PrinterListTest, RecordsAreCopiesOfTheCatalogue) {
    auto list = open();
    auto config = PrinterConfig::createSaveToFileWithName("Save", "/srv/pdf");
    list->addPrinterToList("Save", *config);
    config->setSharing(true);
    auto stored = list->getPrinterConfigByName("Save");
    ASSERT_TRUE(stored);
    EXPECT_FALSE(stored->isSharingEnabled());
    stored->rename("Other");
    EXPECT_EQ(list->getPrinterConfigByName("Save")->name(), "Save");
}

// A file where the folder should be makes each write fail with "Not a directory". Each failed
// write drops the unsaved A and still announces a change, so two attempts give two change calls
// but only one failure call.
TEST_F(PrinterListTest, FailedWriteBringsBackWhatIsOnDiskAndIsToldOnce) {
    root.writeFile("/Library/Application Support", "a file where the folder should be");
    auto list = open();
    auto observer = std::make_shared<CountingObserver>();
    list->addObserver(observer);
    for (int attempt = 0; attempt < 2; ++attempt) {
        list->addPrinterToList("A", *PrinterConfig::createSaveToFileWithName("A", "/tmp"));
        EXPECT_FALSE(list->writePrinterList());
        EXPECT_FALSE(list->isPrinterInList("A"));
    }
    EXPECT_EQ(observer->calls, 2);
    EXPECT_EQ(observer->failures, 1);
    EXPECT_EQ(list->file().writeProblem(), "Not a directory");
}

// Only a change of content is a change: a touch or an identical rewrite leaves the catalogue in memory
// (with the changes made there) alone and tells nobody.
TEST_F(PrinterListTest, ReadingAgainOnlyWhenTheContentChanged) {
    writeCatalogue(PlistValue::Dictionary{{"A", PlistValue::Dictionary{{"TYPE", "STF"}}}});
    auto list = open();
    auto observer = std::make_shared<CountingObserver>();
    list->addObserver(observer);
    list->removePrinterFromList("A");  // as the daemon drops a vanished queue in memory
    const std::string path = root.path(PrinterList::kPath);
    // Touching the file changes only its timestamp, which is not a change of content.
    utimensat(AT_FDCWD, path.c_str(), nullptr, 0);
    EXPECT_FALSE(list->readPrinterListIfChanged());
    // Rewriting the same content is also no change, so the removal of A made in memory stays.
    writeCatalogue(PlistValue::Dictionary{{"A", PlistValue::Dictionary{{"TYPE", "STF"}}}});
    EXPECT_FALSE(list->readPrinterListIfChanged());
    EXPECT_FALSE(list->isPrinterInList("A"));
    EXPECT_EQ(observer->calls, 0);

    writeCatalogue(PlistValue::Dictionary{{"B", PlistValue::Dictionary{{"TYPE", "STF"}}}});
    EXPECT_TRUE(list->readPrinterListIfChanged());
    EXPECT_EQ(list->getPrinterNames(), (std::vector<std::string>{"B"}));
    EXPECT_EQ(observer->calls, 1);
    // What the store wrote itself is what it knows: no change either.
    EXPECT_TRUE(list->writePrinterList());
    EXPECT_FALSE(list->readPrinterListIfChanged());
    // Missing and empty are alike (the daemon creates a missing file empty).
    std::filesystem::remove(path);
    // The file's absence differs from the content the store last wrote, so this reloads, leaving
    // an empty catalogue.
    EXPECT_TRUE(list->readPrinterListIfChanged());
    root.writeFile(PrinterList::kPath, "");
    EXPECT_FALSE(list->readPrinterListIfChanged());
}

}  // namespace
}  // namespace tavrin
