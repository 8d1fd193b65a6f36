// The print settings of a queue's printer: the page-setup sheet on a real CUPS queue, the settings the
// window stores in the record, and what CUPS receives when the daemon prints with them.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QGroupBox>
#include <QPageSetupDialog>
#include <QPushButton>
#include <QRadioButton>
#include <QTableView>
#include <filesystem>
#include <fstream>

#include "common/PrintInfo.h"
#include "common/PrinterConfig.h"
#include "platform/printing/PrintOperation.h"
#include "tavrinPro/TavrinConfigurationController.h"
#include "tavrinPro/TavrinProAppDelegate.h"
#include "tests/support/TestCups.h"
#include "tests/tavrinPro/window/AppDelegateProbe.h"
#include "tests/tavrinPro/window/WindowTestApplication.h"

namespace tavrin {
namespace {

// Each test starts with a running test CUPS that has a queue "Office" (duplex, ISO sizes), a
// launched delegate probe and a shown configuration window attached to it, so the sheet works on a
// real queue and its saves go through the delegate's catalogue.
class PageSetupSheetTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(cups_.isRunning()) << cups_.errorLog();
        ASSERT_TRUE(cups_.addQueue("Office", {.duplex = true, .isoSizes = true}));
        test::windowTestApplication();
        delegate_ = std::make_unique<test::AppDelegateProbe>(&cups_);
        ASSERT_TRUE(delegate_->launched());
        window_ = std::make_unique<TavrinConfigurationController>(
            delegate_->application().tavrinPreferences(), delegate_->application().userPreferences());
        delegate_->attach(window_.get());
        window_->show();
    }
    // Rejecting a sheet that is still open keeps a test that stopped early from leaving a
    // window-modal sheet on the shared application.
    void TearDown() override {
        if (window_ && window_->pageSetupSheet()) {
            window_->pageSetupSheet()->reject();
        }
        // window_ is declared after delegate_, so it is destroyed first; detaching it here means
        // the delegate never holds the destroyed window.
        if (delegate_) {
            delegate_->attach(nullptr);
        }
    }

    // Reads the record as the delegate's catalogue file holds it now, not as the window shows it;
    // a name with no entry gives null.
    std::shared_ptr<PrinterConfig> stored(const std::string& name) {
        const auto file = delegate_->catalogueFile();
        const auto entry = file->find(name);
        return entry == file->end() ? nullptr
                                    : PrinterConfig::createWithParameters(*entry->second.asDictionary());
    }
    void selectRow(int row) {
        window_->findChild<QTableView*>("availableAirPrinterTableView")->selectRow(row);
    }
    // EXPECT rather than ASSERT because gtest's ASSERT only returns from void functions; callers
    // assert the result is not null before using it.
    QPageSetupDialog* openSheet(int row) {
        selectRow(row);
        window_->configureSelectedPrinter();
        QPageSetupDialog* sheet = window_->pageSetupSheet();
        EXPECT_NE(sheet, nullptr);
        if (sheet) {
            EXPECT_TRUE(test::spinUntil([&] { return sheet->isVisible(); }));
        }
        return sheet;
    }
    // Clicking the Ok button, as a user does, runs the sheet's accept path and the window's save.
    static void accept(QPageSetupDialog* sheet) {
        sheet->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
    }

    // Declared first, so the CUPS server is built before the probe that uses it and outlives it.
    test::TestCups cups_;
    std::unique_ptr<test::AppDelegateProbe> delegate_;
    std::unique_ptr<TavrinConfigurationController> window_;
};

TEST_F(PageSetupSheetTest, SavedSettingsReachTheRecordAndTheQueue) {
    delegate_->seed("Office", *PrinterConfig::createLocalPrinterWithName("Office", "Office"));
    delegate_->seed("Copy of Office", *PrinterConfig::createCopyPrinterWithName("Copy of Office", "Office"));
    // The table picks up the seeded records only on this refresh, so the row numbers below depend
    // on it.
    window_->updateDisplayState();

    // Cancel: nothing stored, nothing written.
    QPageSetupDialog* sheet = openSheet(0);  // Copy of Office
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(sheet->windowModality(), Qt::WindowModal);
    EXPECT_EQ(sheet->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->text(),
              "Save Print Settings");
    // Counts are cleared so that only writes caused by the reject are seen.
    delegate_->resetCounts();
    sheet->reject();
    EXPECT_EQ(delegate_->catalogueWrites(), 0);
    EXPECT_EQ(stored("Copy of Office")->printerParameters().count(PrinterConfig::kPrintInfo), 0u);

    // A5, landscape, 10 mm margins: one write, stored in the copy's record only.
    sheet = openSheet(0);
    ASSERT_NE(sheet, nullptr);
    auto* sizes = sheet->findChild<QComboBox*>("pageSizeCombo");
    ASSERT_NE(sizes, nullptr);
    // Only the start of the label is matched, so "A5" is found whatever follows it in the entry.
    const int a5 = sizes->findText("A5", Qt::MatchStartsWith);
    ASSERT_GE(a5, 0);
    sizes->setCurrentIndex(a5);
    sheet->findChild<QRadioButton*>("landscape")->click();
    for (const char* margin : {"topMargin", "bottomMargin", "leftMargin", "rightMargin"}) {
        sheet->findChild<QDoubleSpinBox*>(margin)->setValue(10);  // millimetres: 28.35 points
    }
    delegate_->resetCounts();
    accept(sheet);
    // One accept writes the catalogue exactly once.
    EXPECT_EQ(delegate_->catalogueWrites(), 1);
    const auto copy = stored("Copy of Office");
    // Saving print settings leaves the copy's sharing as it was.
    EXPECT_TRUE(copy->isSharingEnabled());
    const auto info = copy->printInfo();
    ASSERT_NE(info, nullptr);
    // The stored settings name the source queue "Office", not the copy's own name.
    EXPECT_EQ(info->printerName(), "Office");
    EXPECT_EQ(info->setting("media"), "iso_a5_148x210mm");
    // In IPP, orientation-requested 4 is landscape (3 is portrait).
    EXPECT_EQ(info->setting("orientation-requested"), "4");
    // 10 mm is 10 / 25.4 × 72 ≈ 28.35 points.
    EXPECT_NEAR(info->topMargin(), 28.35, 0.01);
    EXPECT_NEAR(info->leftMargin(), 28.35, 0.01);
    // The source queue's own record gets no print info from the copy's save.
    EXPECT_EQ(stored("Office")->printerParameters().count(PrinterConfig::kPrintInfo), 0u);

    // The sheet opens again on what was saved.
    sheet = openSheet(0);
    ASSERT_NE(sheet, nullptr);
    EXPECT_TRUE(sheet->findChild<QComboBox*>("pageSizeCombo")->currentText().startsWith("A5"));
    EXPECT_TRUE(sheet->findChild<QRadioButton*>("landscape")->isChecked());
    EXPECT_NEAR(sheet->findChild<QDoubleSpinBox*>("topMargin")->value(), 10, 0.01);
    sheet->reject();

    // What the daemon prints with these settings is what CUPS gets.
    platform::PrintSettings settings;
    // The settings are built from the stored record the same way the daemon prints with them, so
    // this checks the record all the way to the queue.
    settings.topMargin = info->topMargin();
    settings.bottomMargin = info->bottomMargin();
    settings.leftMargin = info->leftMargin();
    settings.rightMargin = info->rightMargin();
    settings.settings = info->settings();
    const std::string pdf = test::testRootPath("/tmp/job.pdf");
    std::filesystem::create_directories(std::filesystem::path(pdf).parent_path());
    // A PDF with an empty page tree is enough here, because only the job's options are checked.
    std::ofstream(pdf)
        << "%PDF-1.4\n1 0 obj<</Type/Catalog/Pages 2 0 R>>endobj 2 0 obj<</Type/Pages/Kids[]/Count 0>>"
           "endobj\ntrailer<</Root 1 0 R>>\n%%EOF\n";
    ASSERT_TRUE(platform::PrintOperation::printPdfFile(pdf, "Office", settings, "job"))
        << platform::PrintOperation::lastErrorString();
    const auto jobs = cups_.waitForJobs(1);
    ASSERT_EQ(jobs.size(), 1u) << cups_.errorLog();
    EXPECT_EQ(jobs[0].options.at("media"), "iso_a5_148x210mm");
    EXPECT_EQ(jobs[0].options.at("orientation-requested"), "4");
    // The 28.35-point margin arrives at CUPS as whole points, "28".
    EXPECT_EQ(jobs[0].options.at("page-top"), "28");  // whole points
}

TEST_F(PageSetupSheetTest, DefaultsRoundTripAndOnlyQueuesAreConfigured) {
    delegate_->seed("Office", *PrinterConfig::createLocalPrinterWithName("Office", "Office"));
    delegate_->seed("Reports", *PrinterConfig::createSaveToFileWithName("Reports", "/tmp"));
    window_->updateDisplayState();

    // A folder printer has no print settings: no sheet.
    selectRow(1);
    window_->configureSelectedPrinter();
    // No sheet is created for it.
    EXPECT_EQ(window_->pageSetupSheet(), nullptr);

    // Saving the defaults keeps the default margins (shown as they are) and the queue's paper, portrait.
    QPageSetupDialog* sheet = openSheet(0);
    ASSERT_NE(sheet, nullptr);
    // The unit is millimetres, so the margin values below are in mm.
    EXPECT_EQ(sheet->findChild<QComboBox*>("unitCombo")->currentText(), "Millimeters (mm)");
    EXPECT_NEAR(sheet->findChild<QDoubleSpinBox*>("topMargin")->value(), 31.75, 0.01);  // 90 points
    EXPECT_NEAR(sheet->findChild<QDoubleSpinBox*>("leftMargin")->value(), 25.4, 0.01);  // 72 points
    delegate_->resetCounts();
    accept(sheet);
    EXPECT_EQ(delegate_->catalogueWrites(), 1);
    const auto info = stored("Office")->printInfo();
    ASSERT_NE(info, nullptr);
    // Within half a point, the default margins survive the trip from points to millimetres and
    // back.
    EXPECT_NEAR(info->leftMargin(), PrintInfo::kDefaultHorizontalMargin, 0.5);
    EXPECT_NEAR(info->topMargin(), PrintInfo::kDefaultVerticalMargin, 0.5);
    // 3 is portrait.
    EXPECT_EQ(info->setting("orientation-requested"), "3");
    EXPECT_EQ(info->setting("media"), "na_letter_8.5x11in");  // the queue's default paper
    // Saving print settings changes neither the record's type nor its sharing.
    EXPECT_TRUE(stored("Office")->isLocalPrinterType());
    EXPECT_TRUE(stored("Office")->isSharingEnabled());
}

}  // namespace
}  // namespace tavrin
