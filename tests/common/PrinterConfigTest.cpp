/*
 * Tests printer records: the parameter dictionary each factory builds, the type predicates,
 * sharing, copying, keyed-archive round trips and the stored print settings. A record is a
 * dictionary of string keys: TYPE picks the kind, the presence of SHARING means shared, and
 * PRINTINFO holds the print settings as archived data. The PrintInfo fixture points CUPS_SERVER at
 * a socket path that nothing serves, so the default printer lookup finds nothing, and the last
 * test starts a test scheduler to see a queue name filled in.
 */
#include <gtest/gtest.h>

#include <functional>

#include "common/KeyedArchive.h"
#include "common/PrinterConfig.h"
#include "tests/support/TempRoot.h"
#include "tests/support/TestCups.h"

namespace tavrin {
namespace {

using Params = PrinterConfig::Parameters;

// Print settings with every margin, a printer name and two settings set. The fractional right
// margin checks that a round trip keeps non-integer values.
std::shared_ptr<PrintInfo> duplexSettings() {
    auto info = std::make_shared<PrintInfo>();
    info->setLeftMargin(18);
    info->setRightMargin(18.5);
    info->setTopMargin(36);
    info->setBottomMargin(0);
    info->setPrinterName("Office Laser");
    info->setSetting("sides", "two-sided-long-edge");
    info->setSetting("media", "iso_a4_210x297mm");
    return info;
}

// Each factory writes only NAME, TYPE and its one key, leaving out any key whose argument is
// nullopt. The type check is exact, so lower-case "local" and an empty record match no kind, and
// no kind starts out shared.
TEST(PrinterConfig, KindsSetTheirKeysAndNothingElse) {
    struct Case {
        std::function<std::shared_ptr<PrinterConfig>()> make;
        Params expected;
        std::vector<bool> kinds;  // STF, OWA, LOCAL, COPY
    };
    const Case cases[] = {
        {[] { return PrinterConfig::createSaveToFileWithName("Save", "/srv/pdf"); },
         {{"NAME", "Save"}, {"TYPE", "STF"}, {"FOLDER", "/srv/pdf"}},
         {true, false, false, false}},
        {[] { return PrinterConfig::createOpenUsingAppWithName("Open", "Preview"); },
         {{"NAME", "Open"}, {"TYPE", "OWA"}, {"APP", "Preview"}},
         {false, true, false, false}},
        {[] { return PrinterConfig::createLocalPrinterWithName("Laser", "Laser_q"); },
         {{"NAME", "Laser"}, {"TYPE", "LOCAL"}, {"QUEUENAME", "Laser_q"}},
         {false, false, true, false}},
        {[] { return PrinterConfig::createCopyPrinterWithName("Laser 2", "Laser_q"); },
         {{"NAME", "Laser 2"}, {"TYPE", "COPY"}, {"QUEUENAME", "Laser_q"}},
         {false, false, false, true}},
        {[] { return PrinterConfig::createSaveToFileWithName(std::nullopt, std::nullopt); },
         {{"TYPE", "STF"}},
         {true, false, false, false}},
        {[] {
             return PrinterConfig::createWithParameters({{"TYPE", "local"}});
         },
         {{"TYPE", "local"}},
         {false, false, false, false}},
        {[] { return PrinterConfig::createWithParameters({}); }, {}, {false, false, false, false}},
    };
    for (const auto& c : cases) {
        auto config = c.make();
        SCOPED_TRACE(PlistValue(c.expected).description());
        EXPECT_EQ(config->printerParameters(), c.expected);
        EXPECT_EQ((std::vector<bool>{config->isSaveToFileType(), config->isOpenWithAppType(),
                                     config->isLocalPrinterType(), config->isCopyPrinterType()}),
                  c.kinds);
        EXPECT_FALSE(config->isSharingEnabled());
    }
}

// Sharing is stored as SHARING = YES and cleared by removing the key; any value counts, so "NO"
// still reads as shared.
TEST(PrinterConfig, SharingIsThePresenceOfTheKey) {
    auto config = PrinterConfig::createSaveToFileWithName("Save", "/srv/pdf");
    config->setSharing(true);
    EXPECT_EQ(config->printerParameters().at("SHARING"), PlistValue("YES"));
    EXPECT_TRUE(config->isSharingEnabled());
    config->setSharing(false);
    EXPECT_FALSE(config->printerParameters().contains("SHARING"));
    EXPECT_FALSE(config->isSharingEnabled());
    EXPECT_TRUE(PrinterConfig::createWithParameters({{"SHARING", "NO"}})->isSharingEnabled());
}

// Both createWithParameters and printerParameters work on copies, so renaming and unsharing second
// leaves first untouched.
TEST(PrinterConfig, ParametersAreCopiedEitherWay) {
    auto first = PrinterConfig::createLocalPrinterWithName("Laser", "Laser");
    first->setSharing(true);
    auto second = PrinterConfig::createWithParameters(first->printerParameters());
    EXPECT_EQ(second->printerParameters(), first->printerParameters());
    second->rename("Renamed");
    second->setSharing(false);
    EXPECT_EQ(first->name(), "Laser");
    EXPECT_TRUE(first->isSharingEnabled());
    EXPECT_EQ(second->name(), "Renamed");
}

// The UTF-8 name checks that text survives the archive. The decoded settings equal a fresh
// duplexSettings, and the parameters without PRINTINFO keep exactly the other four keys.
TEST(PrinterConfig, KeyedArchiveRoundTripKeepsPrintSettingsWhole) {
    auto config = PrinterConfig::createLocalPrinterWithName("Caf\xc3\xa9 Laser", "Office Laser");
    config->setSharing(true);
    config->setPrintInfo(duplexSettings());
    // setPrintInfo stores the settings archived as data, not as a nested dictionary.
    ASSERT_TRUE(config->printerParameters().at("PRINTINFO").isData());

    auto decoded = PrinterConfig::createWithArchive(config->archivedData());
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->printerParameters(), config->printerParameters());
    auto info = decoded->printInfo();
    ASSERT_TRUE(info);
    EXPECT_EQ(*info, *duplexSettings());
    EXPECT_EQ(info->setting("sides"), "two-sided-long-edge");
    EXPECT_EQ(decoded->printerParametersExcludingPrintInfo(), (Params{{"NAME", "Caf\xc3\xa9 Laser"},
                                                                      {"QUEUENAME", "Office Laser"},
                                                                      {"SHARING", "YES"},
                                                                      {"TYPE", "LOCAL"}}));
}

// Bytes that are no archive give null. An archive of the right class without PARAMETERS gives a
// record that has no dictionary: its setters do nothing and its getters report empty or false.
TEST(PrinterConfig, ArchivesThatAreNotRecords) {
    EXPECT_EQ(PrinterConfig::createWithArchive("not an archive"), nullptr);
    // A keyed archive without "PARAMETERS": a record without a dictionary.
    auto empty = PrinterConfig::createWithArchive(KeyedArchive::archive({"PrinterConfig", "NSObject"}, {}));
    ASSERT_TRUE(empty);
    EXPECT_FALSE(empty->hasParameters());
    empty->setSharing(true);
    empty->rename("x");
    EXPECT_FALSE(empty->isSharingEnabled());
    EXPECT_FALSE(empty->queueName());
    EXPECT_FALSE(empty->isLocalPrinterType());
    EXPECT_TRUE(empty->printerParameters().empty());
}

class PrintInfoTest : public ::testing::Test {
protected:
    void SetUp() override {
        // libcups must not find any scheduler unless a test starts one.
        setenv("CUPS_SERVER", (root.base() + "/no-cups.sock").c_str(), 1);
    }
    // Unset, so that later tests see no leftover server setting.
    void TearDown() override { unsetenv("CUPS_SERVER"); }

    test::TempRoot root;
};

// Data that is no archive, a string, empty data and an archive of another class all give no
// settings, not defaults.
TEST_F(PrintInfoTest, UnreadablePrintInfoGivesNil) {
    for (const PlistValue& stored : {PlistValue(PlistValue::Data{1, 2, 3}), PlistValue("text"),
                                     PlistValue(PlistValue::Data()), PlistValue([] {
                                         std::string other = KeyedArchive::archive({"NSPrintInfo"}, {});
                                         return PlistValue::Data(other.begin(), other.end());
                                     }())}) {
        SCOPED_TRACE(stored.description());
        EXPECT_EQ(PrinterConfig::createWithParameters({{"PRINTINFO", stored}})->printInfo(), nullptr);
    }
}

// Each field is read on its own: a string left margin falls back to 72, a numeric printer name to
// none, and a non-string setting is dropped while the string one stays.
TEST(PrintInfo, FieldsOfTheWrongTypeReadAsDefaults) {
    std::string archive =
        KeyedArchive::archive({"PrintInfo", "NSObject"},
                              {{"LeftMargin", "wide"},
                               {"TopMargin", 12},
                               {"PrinterName", 5},
                               {"Settings", PlistValue::Dictionary{{"sides", "one-sided"}, {"copies", 2}}}});
    auto info = PrintInfo::createWithArchive(archive);
    ASSERT_TRUE(info);
    EXPECT_DOUBLE_EQ(info->leftMargin(), 72);
    EXPECT_DOUBLE_EQ(info->topMargin(), 12);
    EXPECT_FALSE(info->printerName());
    EXPECT_EQ(info->settings(), (std::map<std::string, std::string>{{"sides", "one-sided"}}));
}

// With no PRINTINFO, each call builds new default settings (left 72, top 90) as a distinct object.
// Clearing the settings removes the key and brings the defaults back.
TEST_F(PrintInfoTest, WithoutStoredSettingsAFreshDefaultEachTime) {
    auto config = PrinterConfig::createLocalPrinterWithName("Laser", "Laser");
    auto first = config->printInfo();
    auto second = config->printInfo();
    ASSERT_TRUE(first && second);
    EXPECT_NE(first, second);
    EXPECT_EQ(*first, PrintInfo());
    EXPECT_FALSE(first->printerName());  // no such queue
    EXPECT_DOUBLE_EQ(first->leftMargin(), 72);
    EXPECT_DOUBLE_EQ(first->topMargin(), 90);

    config->setPrintInfo(duplexSettings());
    EXPECT_EQ(*config->printInfo(), *duplexSettings());
    config->setPrintInfo(nullptr);
    EXPECT_FALSE(config->printerParameters().contains("PRINTINFO"));
    EXPECT_EQ(*config->printInfo(), PrintInfo());
}

// The default settings name the queue only for a local record whose queue the running scheduler
// has; a missing queue or a save-to-file record leaves the name empty.
TEST_F(PrintInfoTest, DefaultSettingsNameTheQueueThatCupsKnows) {
    test::TestCups cups;
    ASSERT_TRUE(cups.isRunning());
    ASSERT_TRUE(cups.addQueue("Laser"));
    EXPECT_EQ(PrinterConfig::createLocalPrinterWithName("Front desk", "Laser")->printInfo()->printerName(),
              "Laser");
    EXPECT_FALSE(PrinterConfig::createLocalPrinterWithName("Gone", "Gone")->printInfo()->printerName());
    EXPECT_FALSE(PrinterConfig::createSaveToFileWithName("Save", "/tmp")->printInfo()->printerName());
}

}  // namespace
}  // namespace tavrin
