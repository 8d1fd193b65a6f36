// The configuration window, driven as a user drives it (offscreen), over a delegate that writes the real
// settings and catalogue files below a temporary root: every action is checked against the files.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableView>
#include <QTest>
#include <QTextDocumentFragment>
#include <QTimer>
#include <QToolButton>
#include <QWindow>
#include <filesystem>
#include <fstream>

#include "common/PrintInfo.h"
#include "common/PrinterConfig.h"
#include "tavrinPro/HandOverButton.h"
#include "tavrinPro/PrinterTableModel.h"
#include "tavrinPro/RenamePrinterSheet.h"
#include "tavrinPro/TavrinConfigurationController.h"
#include "tavrinPro/TavrinProAppDelegate.h"
#include "tests/tavrinPro/window/AppDelegateProbe.h"
#include "tests/tavrinPro/window/WindowTestApplication.h"

namespace tavrin {
namespace {

using test::AppDelegateProbe;

// The lines of a text file (none when missing).
std::vector<std::string> readTextLines(const std::string& path) {
    // A file that cannot be opened leaves the stream failed, so the loop never runs and the result
    // is empty. The browser and mail logs rely on this before anything has been opened.
    std::vector<std::string> lines;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

class ConfigurationWindowTest : public ::testing::Test {
protected:
    // The order matters. The Qt application must exist before any widget. The probe must have
    // launched, and the ASSERT ends the test otherwise. The window is built over the delegate's
    // own stores and attached before it is shown. Counts are zeroed last, so writes caused by
    // attaching or showing are not charged to the test.
    void SetUp() override {
        test::windowTestApplication();
        delegate_ = std::make_unique<AppDelegateProbe>();
        ASSERT_TRUE(delegate_->launched());
        window_ = std::make_unique<TavrinConfigurationController>(
            delegate_->application().tavrinPreferences(), delegate_->application().userPreferences());
        delegate_->attach(window_.get());
        window_->show();
        delegate_->resetCounts();
    }

    // Visible dialogs are rejected first, so no modal sheet outlives its window. The window is
    // detached before it is destroyed, so the delegate never holds a dead pointer. The window goes
    // before the probe that owns the delegate.
    void TearDown() override {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (auto* dialog = qobject_cast<QDialog*>(widget); dialog && dialog->isVisible()) {
                dialog->reject();
            }
        }
        if (delegate_) {
            delegate_->attach(nullptr);
        }
        window_.reset();
        delegate_.reset();
    }

    // A missing child is reported under its object name but still returned as nullptr. The check
    // is an EXPECT rather than an ASSERT, because gtest's ASSERT can only be used in functions
    // returning void.
    template <typename T>
    T* child(const char* name) {
        auto* found = window_->findChild<T*>(QLatin1String(name));
        EXPECT_NE(found, nullptr) << name;
        return found;
    }
    QTableView* table() { return child<QTableView>("availableAirPrinterTableView"); }
    QAbstractItemModel* model() { return table()->model(); }
    QAction* action(QMenu* menu, const char* name) { return menu->findChild<QAction*>(QLatin1String(name)); }

    /// The printer's entry as the catalogue file holds it now.
    std::shared_ptr<PrinterConfig> stored(const std::string& name) {
        const auto file = delegate_->catalogueFile();
        if (!file) {
            return nullptr;
        }
        const auto entry = file->find(name);
        if (entry == file->end() || !entry->second.asDictionary()) {
            return nullptr;
        }
        return PrinterConfig::createWithParameters(*entry->second.asDictionary());
    }
    // An unreadable file counts as an empty dictionary, giving no names. Names come in the
    // dictionary's iteration order, and the rename test uses an index in this list as a table row,
    // so it relies on that order matching the table's.
    std::vector<std::string> storedNames() {
        std::vector<std::string> names;
        for (const auto& [name, value] : delegate_->catalogueFile().value_or(PlistValue::Dictionary())) {
            names.push_back(name);
        }
        return names;
    }
    // A row past the end gives an invalid index, so the name is empty. The row-finding loops below
    // stop only on a match.
    std::string rowName(int row) {
        return model()->index(row, PrinterTableModel::printerNameColumn).data().toString().toStdString();
    }
    // Column 1 with Rows selects the whole row and makes it current. A row of -1 gives an invalid
    // index.
    void select(int row) {
        table()->selectionModel()->setCurrentIndex(
            model()->index(row, 1), QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    }
    // -1 when no row is selected. Otherwise this is the first selected row.
    int selectedRow() {
        const auto rows = table()->selectionModel()->selectedRows();
        return rows.isEmpty() ? -1 : rows.first().row();
    }
    // A local printer whose queue carries its own name, stored as shared.
    void seedLocal(const std::string& name) {
        delegate_->seed(name, *PrinterConfig::createLocalPrinterWithName(name, name));
    }
    void seed(const std::string& name, const std::shared_ptr<PrinterConfig>& record, bool shared = true) {
        delegate_->seed(name, *record, shared);
    }
    /// Opens the printer menu as a contextual menu over the row, runs `inside` while it is shown, and
    /// closes it.
    void contextMenuOver(int row, const std::function<void(QMenu*)>& inside) {
        QMenu* menu = window_->printerMenu();
        bool ran = false;
        QTimer::singleShot(0, menu, [&] {  // dies with the window if the menu never opens
            test::spinUntil([&] { return menu->isVisible(); }, 5000);
            inside(menu);
            ran = true;
            menu->close();
        });
        // visualRect is in viewport coordinates, and the signal is emitted directly with that
        // point, so no mouse event is involved.
        const QRect cell = table()->visualRect(model()->index(row, 1));
        emit table()->customContextMenuRequested(cell.center());
        EXPECT_TRUE(ran);
    }
    // Polls for up to 5000 ms for a visible message box among the parent's children. When several
    // are visible the last one found wins, and on timeout the result is nullptr.
    QMessageBox* openSheet(QWidget* parent) {
        QMessageBox* found = nullptr;
        test::spinUntil(
            [&] {
                for (auto* box : parent->findChildren<QMessageBox*>()) {
                    if (box->isVisible()) {
                        found = box;
                    }
                }
                return found != nullptr;
            },
            5000);
        return found;
    }

    std::unique_ptr<AppDelegateProbe> delegate_;
    std::unique_ptr<TavrinConfigurationController> window_;
};

// Status and settings ----------------------------------------------------------------------------

TEST_F(ConfigurationWindowTest, ServiceSwitchShowsTheStoredStateAndSwitches) {
    // The launch left the service running, so the switch starts on: Sharing, green light, on
    // picture, checked, and the add button enabled.
    auto* button = child<QPushButton>("onButton");
    auto* label = child<QLabel>("statusLabel");
    auto* light = child<QLabel>("onStatus");
    auto* picture = child<QLabel>("onSwitch");
    EXPECT_EQ(label->text(), "Sharing");
    EXPECT_EQ(light->property("imageName").toString(), "green.png");
    EXPECT_EQ(picture->property("imageName").toString(), "on.png");
    EXPECT_FALSE(picture->pixmap().isNull());
    EXPECT_TRUE(button->isChecked());
    EXPECT_TRUE(child<QToolButton>("plusPopUp")->isEnabled());

    // A click stops the service. This counts one stop, clears the running setting, and ends the
    // status process, which waits for SIGTERM.
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_EQ(delegate_->stopServiceCalls, 1);
    EXPECT_FALSE(delegate_->preferences().running());
    EXPECT_TRUE(test::spinUntil([&] { return !delegate_->statusApplicationRunning(); }));
    EXPECT_EQ(label->text(), "Offline");
    EXPECT_EQ(light->property("imageName").toString(), "red.png");
    EXPECT_EQ(picture->property("imageName").toString(), "off.png");
    EXPECT_FALSE(button->isChecked());

    // The keyboard switches it on again.
    button->setFocus();
    QTest::keyClick(button, Qt::Key_Space);
    // One start after one stop. The status application has now started twice, once at launch and
    // once here, hence the count of 2.
    EXPECT_EQ(delegate_->startServiceCalls, 1);
    EXPECT_TRUE(delegate_->preferences().running());
    EXPECT_TRUE(test::spinUntil(
        [&] { return delegate_->statusApplicationRunning() && delegate_->statusApplicationStarts() == 2; }));
    EXPECT_EQ(label->text(), "Sharing");
    EXPECT_TRUE(button->isChecked());
    // Switching the service writes only the settings, never the catalogue.
    EXPECT_EQ(delegate_->catalogueWrites(), 0);
}

TEST_F(ConfigurationWindowTest, EachSettingsCheckBoxWritesItsFileOncePerClick) {
    // `writes` counts the file the box belongs to, and `otherWrites` counts the other settings
    // file, which a click must leave alone.
    struct Case {
        const char* box;
        std::function<bool()> stored;
        std::function<int()> writes;
        std::function<int()> otherWrites;
        void (TavrinConfigurationController::*action)();
    };
    auto& prefs = delegate_->preferences();
    auto& user = delegate_->userPreferences();
    auto* d = delegate_.get();
    const Case cases[] = {
        {"useStaticTCPPort", [&] { return prefs.useStaticTCPPort(); }, [d] { return d->preferencesWrites(); },
         [d] { return d->userPreferencesWrites(); },
         &TavrinConfigurationController::toggleUseStaticTCPPortCheckbox},
        {"hideComputerNameCheckbox", [&] { return prefs.hideComputerName(); },
         [d] { return d->preferencesWrites(); }, [d] { return d->userPreferencesWrites(); },
         &TavrinConfigurationController::toggleHideComputerNameCheckbox},
        {"statusBarCheckbox", [&] { return user.statusBarEnabled(); },
         [d] { return d->userPreferencesWrites(); }, [d] { return d->preferencesWrites(); },
         &TavrinConfigurationController::toggleStatusBarMenu},
        {"checkVersionCheckbox", [&] { return user.checkVersion(); },
         [d] { return d->userPreferencesWrites(); }, [d] { return d->preferencesWrites(); },
         &TavrinConfigurationController::toggleNewVersionCheckbox},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.box);
        auto* box = child<QCheckBox>(c.box);
        // From the probe's settings, the static port and hidden name start off while the status
        // bar and version check start on. So the click turns the first two on and the last two
        // off.
        const bool before = c.stored();
        EXPECT_EQ(box->isChecked(), before);
        delegate_->resetCounts();
        // The click lands at x = 6, at mid-height, near the box's left edge.
        QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(6, box->height() / 2));
        EXPECT_EQ(c.writes(), 1);
        EXPECT_EQ(c.otherWrites(), 0);
        EXPECT_EQ(c.stored(), !before);
        EXPECT_EQ(box->isChecked(), !before);

        // A box in the mixed state counts as off, and then shows the stored value.
        box->setCheckState(Qt::PartiallyChecked);
        delegate_->resetCounts();
        (window_.get()->*c.action)();
        EXPECT_EQ(c.writes(), 1);
        EXPECT_FALSE(c.stored());
        EXPECT_EQ(box->checkState(), Qt::Unchecked);
    }
    // Ticking boxes writes only the settings files. Rereading from the backing file shows the two
    // daemon settings ended false, as the partial-state step left them.
    EXPECT_EQ(delegate_->catalogueWrites(), 0);
    // The files hold what the boxes show.
    const auto reread = TavrinPreferences::createWithPath(delegate_->preferences().backingStoreFilename());
    EXPECT_FALSE(reread->useStaticTCPPort());
    EXPECT_FALSE(reread->hideComputerName());
}

TEST_F(ConfigurationWindowTest, ClosingTheWindowTellsTheDelegateAndWritesNothing) {
    // Closing is passed on exactly once and writes none of the three files.
    window_->close();
    EXPECT_EQ(delegate_->closedCalls, 1);
    EXPECT_EQ(
        delegate_->catalogueWrites() + delegate_->preferencesWrites() + delegate_->userPreferencesWrites(),
        0);
    // A sheet closing is not the window closing.
    seed("Mail as PDF", PrinterConfig::createOpenUsingAppWithName("Mail as PDF", "mail.app"));
    select(0);
    window_->renameVirtualPrinterSelection();
    // Opening and cancelling the rename sheet does not count as the window closing.
    window_->renameVirtualPrinterCancel();
    EXPECT_EQ(delegate_->closedCalls, 1);
}

TEST_F(ConfigurationWindowTest, VersionTextsAndTabOrderReadTopToBottom) {
    // TAVRIN_TEST_VERSION is a string literal, so it is joined to "v" at compile time.
    EXPECT_EQ(child<QLabel>("versionText")->text(), "v" TAVRIN_TEST_VERSION);
    EXPECT_EQ(child<QLabel>("aboutVersionText")->text(), "v" TAVRIN_TEST_VERSION);
    QStringList order;
    QWidget* widget = child<QWidget>("onButton");
    // Takes at most 12 steps from the switch, skipping widgets whose policy lacks the tab-focus
    // bit. Only the first nine names are compared, so widgets after the settings boxes may come in
    // any order.
    for (int i = 0; i < 12 && widget; ++i) {
        order << widget->objectName();
        widget = widget->nextInFocusChain();
        while (widget && !(widget->focusPolicy() & Qt::TabFocus)) {
            widget = widget->nextInFocusChain();
        }
    }
    const QStringList expected = {"onButton",
                                  "availableAirPrinterTableView",
                                  "plusPopUp",
                                  "removePrinterButton",
                                  "actionButton",
                                  "statusBarCheckbox",
                                  "checkVersionCheckbox",
                                  "hideComputerNameCheckbox",
                                  "useStaticTCPPort"};
    EXPECT_EQ(order.mid(0, expected.size()), expected) << order.join(", ").toStdString();
    // Every button that shows only a picture must have a tooltip.
    for (const char* name :
         {"plusPopUp", "removePrinterButton", "actionButton", "onButton", "helpPushButton"}) {
        EXPECT_FALSE(child<QWidget>(name)->toolTip().isEmpty()) << name;
    }
}

// Printer table ----------------------------------------------------------------------------------

TEST_F(ConfigurationWindowTest, TableListsTheCatalogueSortedWithItsSharingState) {
    // With an empty catalogue nothing is selected: the remove and gear buttons are off, and no
    // item of the printer menu validates. The add menu's mail item still does.
    EXPECT_EQ(model()->rowCount(), 0);
    EXPECT_FALSE(child<QToolButton>("removePrinterButton")->isEnabled());
    EXPECT_FALSE(child<QToolButton>("actionButton")->isEnabled());
    for (const char* name : {"renameVirtualPrinterSelection", "removeVirtualPrinter",
                             "configureSelectedPrinter", "copyLocalPrinter"}) {
        EXPECT_FALSE(window_->validateMenuItem(action(window_->printerMenu(), name))) << name;
    }
    EXPECT_TRUE(window_->validateMenuItem(action(window_->addMenu(), "mailAsPDFSelection")));

    // Uppercase names sort before lowercase ones: Beta, Zeta, alpha. Beta was seeded as not
    // shared, so its row shows Unchecked while Zeta's shows Checked.
    seedLocal("Zeta");
    seedLocal("alpha");
    seed("Beta", PrinterConfig::createSaveToFileWithName("Beta", "/tmp"), false);
    window_->updateDisplayState();
    ASSERT_EQ(model()->rowCount(), 3);
    EXPECT_EQ(rowName(0), "Beta");
    EXPECT_EQ(rowName(1), "Zeta");
    EXPECT_EQ(rowName(2), "alpha");
    EXPECT_EQ(model()->index(0, 0).data(Qt::CheckStateRole), Qt::Unchecked);
    EXPECT_EQ(model()->index(1, 0).data(Qt::CheckStateRole), Qt::Checked);
    // The tooltip is markup, so it is converted to plain text before comparing.
    EXPECT_EQ(
        QTextDocumentFragment::fromHtml(model()->index(0, 1).data(Qt::ToolTipRole).toString()).toPlainText(),
        "Saves each job as a PDF file in /tmp");

    // Rows beyond the catalogue (it changed under the table) show nothing.
    EXPECT_FALSE(window_->objectValueForTableColumn("printerName", 3).isValid());
    // 7 is neither Qt::Unchecked (0) nor Qt::Checked (2), and setting it on row 1 writes nothing.
    window_->setObjectValueForTableColumn(1, "enableSharing", 7);
    EXPECT_EQ(delegate_->catalogueWrites(), 0);
}

TEST_F(ConfigurationWindowTest, SharingCheckBoxRewritesTheRecordOnceAndKeepsItsPrintSettings) {
    // Rows are Archive (0) and Office (1). Office carries a print setting whose stored form is
    // captured before any toggle, so later checks can compare it byte for byte.
    auto record = PrinterConfig::createLocalPrinterWithName("Office", "Office");
    auto settings = std::make_shared<PrintInfo>();
    settings->setSetting("media", "iso_a5_148x210mm");
    record->setPrintInfo(settings);
    seed("Office", record);
    seedLocal("Archive");
    window_->updateDisplayState();
    ASSERT_EQ(rowName(1), "Office");
    const auto printInfo = stored("Office")->printerParameters().at(PrinterConfig::kPrintInfo);
    EXPECT_EQ(selectedRow(), -1);

    // Unchecking the box of a row that is not selected selects it and withholds the printer.
    ASSERT_TRUE(model()->setData(model()->index(1, 0), Qt::Unchecked, Qt::CheckStateRole));
    EXPECT_EQ(delegate_->catalogueWrites(), 1);
    EXPECT_FALSE(stored("Office")->isSharingEnabled());
    EXPECT_EQ(stored("Office")->printerParameters().count(PrinterConfig::kSharing), 0u);
    EXPECT_EQ(stored("Office")->printerParameters().at(PrinterConfig::kPrintInfo), printInfo);
    EXPECT_EQ(selectedRow(), 1);
    EXPECT_TRUE(child<QToolButton>("actionButton")->isEnabled());
    EXPECT_FALSE(child<QToolButton>("removePrinterButton")->isEnabled());  // a queue's printer
    EXPECT_EQ(model()->index(1, 0).data(Qt::CheckStateRole), Qt::Unchecked);

    // Space on the selected row shares it again, from the keyboard.
    delegate_->resetCounts();
    table()->setFocus();
    // Office is still the current row from the uncheck, so Space toggles it back. The sharing key
    // returns as YES, the print settings stay, and Archive keeps its name.
    QTest::keyClick(table(), Qt::Key_Space);
    EXPECT_EQ(delegate_->catalogueWrites(), 1);
    EXPECT_EQ(stored("Office")->printerParameters().at(PrinterConfig::kSharing), PlistValue("YES"));
    EXPECT_EQ(stored("Office")->printerParameters().at(PrinterConfig::kPrintInfo), printInfo);
    EXPECT_EQ(*stored("Archive")->name(), "Archive");

    // The name cell is not editable.
    delegate_->resetCounts();
    // The name column lacks the editable flag, and an edit-role setData on it writes nothing and
    // leaves the name.
    EXPECT_FALSE(model()->flags(model()->index(1, 1)) & Qt::ItemIsEditable);
    model()->setData(model()->index(1, 1), "Renamed", Qt::EditRole);
    EXPECT_EQ(delegate_->catalogueWrites(), 0);
    EXPECT_EQ(rowName(1), "Office");
}

TEST_F(ConfigurationWindowTest, ContextMenuSelectsItsRowAndOffersTheActionsOfItsType) {
    seedLocal("Local");
    seed("Copy", PrinterConfig::createCopyPrinterWithName("Copy", "Local"));
    seed("Folder", PrinterConfig::createSaveToFileWithName("Folder", "/tmp"));
    seed("App", PrinterConfig::createOpenUsingAppWithName("App", "mail.app"));
    window_->updateDisplayState();
    struct Case {
        const char* name;
        bool rename, remove, configure, copy;
    };
    // Each case lists, in order, whether rename, remove, configure and copy are enabled. A queue's
    // printer can be configured and copied. A copy can also be renamed and removed. Folder and
    // application printers can only be renamed or removed.
    const Case cases[] = {
        {"Local", false, false, true, true},
        {"Copy", true, true, true, false},
        {"Folder", true, true, false, false},
        {"App", true, true, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Both the current index and the selection are cleared, so the menu has to select the row
        // itself.
        select(-1);
        table()->clearSelection();
        int row = 0;
        while (rowName(row) != c.name) {
            ++row;
        }
        contextMenuOver(row, [&](QMenu* menu) {
            EXPECT_EQ(selectedRow(), row);
            EXPECT_EQ(action(menu, "renameVirtualPrinterSelection")->isEnabled(), c.rename);
            EXPECT_EQ(action(menu, "removeVirtualPrinter")->isEnabled(), c.remove);
            EXPECT_EQ(action(menu, "configureSelectedPrinter")->isEnabled(), c.configure);
            EXPECT_EQ(action(menu, "copyLocalPrinter")->isEnabled(), c.copy);
        });
        // After the menu closes, the remove button follows the remove column for that printer. The
        // gear is on because a row is selected.
        EXPECT_EQ(child<QToolButton>("removePrinterButton")->isEnabled(), c.remove);
        EXPECT_TRUE(child<QToolButton>("actionButton")->isEnabled());
    }
}

// Virtual printers -------------------------------------------------------------------------------

TEST_F(ConfigurationWindowTest, SaveInFolderAddsOneSharedPrinterPerFolderWithAFreeName) {
    // testRootPath maps the home-relative path into the test root. The panel must open there,
    // window-modal and in folder mode.
    const std::string documents = test::testRootPath("~/Documents");
    std::filesystem::create_directories(documents + "/Reports");
    std::filesystem::create_directories(documents + "/Scans.2024");
    std::filesystem::create_directories(documents + "/Other/Reports");
    auto choose = [&](const std::string& path) {
        window_->saveAsPDFInFolderSelection();
        QFileDialog* panel = window_->panel();
        EXPECT_NE(panel, nullptr);
        if (!panel) {
            return;
        }
        EXPECT_TRUE(panel->isVisible());
        EXPECT_EQ(panel->windowModality(), Qt::WindowModal);
        EXPECT_EQ(panel->fileMode(), QFileDialog::Directory);
        EXPECT_EQ(panel->directory().absolutePath().toStdString(), documents);
        panel->selectFile(QString::fromStdString(path));
        static_cast<QDialog*>(panel)->accept();
    };

    choose(documents + "/Reports");
    EXPECT_EQ(delegate_->catalogueWrites(), 1);
    // The name is "Save in folder " plus the folder's last component. The printer is shared, and
    // it sorts into row 0 of the then one-row table.
    auto reports = stored("Save in folder Reports");
    ASSERT_NE(reports, nullptr);
    EXPECT_TRUE(reports->isSaveToFileType());
    EXPECT_EQ(reports->folder(), documents + "/Reports");
    EXPECT_TRUE(reports->isSharingEnabled());
    EXPECT_EQ(rowName(0), "Save in folder Reports");

    // The extension leaves the name, not the folder.
    choose(documents + "/Scans.2024");
    EXPECT_EQ(stored("Save in folder Scans")->folder(), documents + "/Scans.2024");

    // Another folder of the same name gets a free name; the first printer stays as it was.
    delegate_->resetCounts();
    // A second folder named Reports gets the suffix " 2" in one write. The record's own name
    // carries the suffix too, and the first printer keeps its folder.
    choose(documents + "/Other/Reports");
    EXPECT_EQ(delegate_->catalogueWrites(), 1);
    EXPECT_EQ(stored("Save in folder Reports")->folder(), documents + "/Reports");
    ASSERT_NE(stored("Save in folder Reports 2"), nullptr);
    EXPECT_EQ(stored("Save in folder Reports 2")->folder(), documents + "/Other/Reports");
    EXPECT_EQ(stored("Save in folder Reports 2")->name(), "Save in folder Reports 2");

    // The same folder again replaces its own printer (one per folder).
    choose(documents + "/Reports");
    // Reports, Scans and Reports 2 remain, so choosing Reports again replaced its printer instead
    // of adding a fourth.
    EXPECT_EQ(storedNames().size(), 3u);

    // Cancel adds nothing.
    delegate_->resetCounts();
    // Rejecting the panel adds nothing and writes nothing.
    window_->saveAsPDFInFolderSelection();
    window_->panel()->reject();
    EXPECT_EQ(delegate_->catalogueWrites(), 0);
}

TEST_F(ConfigurationWindowTest, OpenWithApplicationTakesDesktopEntriesAndBundles) {
    // The applications folder is created under the test root because the panel opens there before
    // being pointed at the folder with the files. The folder holds one application entry, a text
    // file, and a desktop entry of type Link.
    const std::string folder = test::testRootPath("/tmp/apps");
    std::filesystem::create_directories(test::testRootPath("/usr/share/applications"));
    std::filesystem::create_directories(folder + "/Preview.app/Contents");
    std::ofstream(folder + "/org.example.Draw.desktop")
        << "[Desktop Entry]\nType=Application\nName=Drawing Board\nExec=true %f\n";
    std::ofstream(folder + "/notes.txt") << "no application\n";
    std::ofstream(folder + "/link.desktop") << "[Desktop Entry]\nType=Link\nName=Site\nURL=https://x/\n";
    auto choose = [&](const std::string& path) {
        window_->openWithApplicationSelection();
        QFileDialog* panel = window_->panel();
        EXPECT_NE(panel, nullptr);
        if (!panel) {
            return;
        }
        EXPECT_EQ(panel->directory().absolutePath().toStdString(),
                  test::testRootPath("/usr/share/applications"));
        EXPECT_EQ(panel->fileMode(), QFileDialog::ExistingFile);
        panel->setDirectory(QString::fromStdString(folder));
        panel->selectFile(QString::fromStdString(path));
        static_cast<QDialog*>(panel)->accept();
    };

    // A desktop entry's printer is named after the application's display name; APP is the entry's file.
    choose(folder + "/org.example.Draw.desktop");
    const auto draw = stored("Open with Drawing Board");
    ASSERT_NE(draw, nullptr);
    EXPECT_TRUE(draw->isOpenWithAppType());
    EXPECT_EQ(draw->app(), "org.example.Draw.desktop");
    EXPECT_TRUE(draw->isSharingEnabled());
    EXPECT_EQ(delegate_->catalogueWrites(), 1);

    // Files that are no application entry get the alert and add nothing.
    for (const char* name : {"notes.txt", "link.desktop"}) {
        delegate_->resetCounts();
        QString title, text;
        // Registered before choosing, so the alert raised while the panel accepts has its title
        // and text captured for the checks below.
        test::answerNextAlert(&title, &text);
        choose(folder + "/" + name);
        EXPECT_EQ(title, "ALERT");
        EXPECT_EQ(text.toStdString(), folder + "/" + name + " is NOT an app. Please select an app!");
        EXPECT_EQ(delegate_->catalogueWrites(), 0);
    }
    // Only the Drawing Board printer was added.
    EXPECT_EQ(storedNames().size(), 1u);
}

TEST_F(ConfigurationWindowTest, ApplicationsForPdfAreListedInReverseAndAddTheirPrinter) {
    QMenu* menu = window_->listOfPDFAppMenu();
    ASSERT_EQ(menu->actions().size(), 2);
    QStringList titles;
    for (QAction* item : menu->actions()) {
        titles << item->text();
    }
    // GIO lists them by id; the menu shows the reverse order.
    EXPECT_EQ(titles, QStringList({"Example Viewer", "Example Reader"}));
    EXPECT_TRUE(window_->addMenu()->actions().contains(menu->menuAction()));

    // A printer of another application already holds the name: the new one gets a free name.
    seed("Open with Example Viewer",
         PrinterConfig::createOpenUsingAppWithName("Open with Example Viewer", "x.app"));
    menu->actions().first()->trigger();
    EXPECT_EQ(delegate_->catalogueWrites(), 1);
    const auto viewer = stored("Open with Example Viewer 2");
    ASSERT_NE(viewer, nullptr);
    EXPECT_EQ(viewer->app(), "org.example.Viewer.desktop");
    EXPECT_EQ(stored("Open with Example Viewer")->app(), "x.app");
}

TEST_F(ConfigurationWindowTest, FixedApplicationPrinters) {
    QMenu* add = window_->addMenu();
    // The first fixed item adds its printer in one write, with app preview.app.
    action(add, "showOnMyMacSelection")->trigger();
    EXPECT_EQ(delegate_->catalogueWrites(), 1);
    EXPECT_EQ(stored("Open on my Mac")->app(), "preview.app");
    // Withheld by the user, then chosen again: stays withheld, nothing written.
    ASSERT_EQ(rowName(0), "Open on my Mac");
    // Row 0 holds the only printer, so this withholds it. Choosing the same item again then writes
    // nothing.
    model()->setData(model()->index(0, 0), Qt::Unchecked, Qt::CheckStateRole);
    delegate_->resetCounts();
    action(add, "showOnMyMacSelection")->trigger();
    EXPECT_EQ(delegate_->catalogueWrites(), 0);
    EXPECT_FALSE(stored("Open on my Mac")->isSharingEnabled());

    // "Mail as PDF" chosen again replaces the record: shared again.
    action(add, "mailAsPDFSelection")->trigger();
    // "Mail as PDF" sorts before "Open on..." (M before O), so row 0 is now the mail printer,
    // which this withholds. Choosing it again writes once and shares it again.
    model()->setData(model()->index(0, 0), Qt::Unchecked, Qt::CheckStateRole);
    ASSERT_EQ(rowName(0), "Mail as PDF");
    EXPECT_FALSE(stored("Mail as PDF")->isSharingEnabled());
    delegate_->resetCounts();
    action(add, "mailAsPDFSelection")->trigger();
    EXPECT_EQ(delegate_->catalogueWrites(), 1);
    EXPECT_TRUE(stored("Mail as PDF")->isSharingEnabled());
    EXPECT_EQ(stored("Mail as PDF")->app(), "mail.app");

    action(add, "addToiTunesSelection")->trigger();
    EXPECT_EQ(stored("Add to iTunes as PDF")->app(), "iTunes.app");
    // Three fixed printers exist, one for each item.
    EXPECT_EQ(storedNames().size(), 3u);
}

// Changes reach the table as the rows they change: a printer whose record changed is repainted alone,
// an added printer comes in as one row with the selection staying on its printer, and the table is
// never reset.
TEST_F(ConfigurationWindowTest, ChangesReachTheTableAsTheRowsTheyChange) {
    // Rows are Archive (0) and Office (1). The spies are connected after the first display, so
    // they see only later changes.
    seedLocal("Office");
    seedLocal("Archive");
    window_->updateDisplayState();
    ASSERT_EQ(model()->rowCount(), 2);
    EXPECT_EQ(model()->index(0, 0).data(Qt::CheckStateRole), Qt::Checked);  // as the view asks
    EXPECT_EQ(model()->index(1, 0).data(Qt::CheckStateRole), Qt::Checked);
    QSignalSpy reset(model(), &QAbstractItemModel::modelReset);
    QSignalSpy changed(model(), &QAbstractItemModel::dataChanged);
    QSignalSpy inserted(model(), &QAbstractItemModel::rowsInserted);
    QSignalSpy removed(model(), &QAbstractItemModel::rowsRemoved);

    // Reseeding Office as withheld yields one dataChanged whose top-left and bottom-right are both
    // row 1, with no insertion or removal.
    seed("Office", PrinterConfig::createLocalPrinterWithName("Office", "Office"), false);
    window_->updateDisplayState();
    ASSERT_EQ(changed.count(), 1);
    EXPECT_EQ(changed.at(0).at(0).toModelIndex().row(), 1);
    EXPECT_EQ(changed.at(0).at(1).toModelIndex().row(), 1);
    EXPECT_EQ(model()->index(1, 0).data(Qt::CheckStateRole), Qt::Unchecked);
    EXPECT_EQ(inserted.count() + removed.count(), 0);

    select(1);
    window_->mailAsPDFSelection();
    ASSERT_EQ(inserted.count(), 1);
    // Arguments 1 and 2 of rowsInserted are first and last, both 1, so exactly one row came in at
    // index 1. Office, selected at row 1, moves to row 2 and stays selected.
    EXPECT_EQ(inserted.at(0).at(1).toInt(), 1);  // "Mail as PDF" between "Archive" and "Office"
    EXPECT_EQ(inserted.at(0).at(2).toInt(), 1);
    EXPECT_EQ(rowName(2), "Office");
    EXPECT_EQ(selectedRow(), 2);

    // Unchecking row 0 moves the selection there. Across all these changes the model was never
    // reset.
    ASSERT_TRUE(model()->setData(model()->index(0, 0), Qt::Unchecked, Qt::CheckStateRole));
    EXPECT_EQ(model()->index(0, 0).data(Qt::CheckStateRole), Qt::Unchecked);
    EXPECT_EQ(selectedRow(), 0);
    EXPECT_EQ(reset.count(), 0);
}

TEST_F(ConfigurationWindowTest, RemoveTakesVirtualPrintersAndCopiesButNotQueues) {
    seedLocal("Office");
    seed("Copy of Office", PrinterConfig::createCopyPrinterWithName("Copy of Office", "Office"));
    window_->updateDisplayState();
    // "Copy of Office" sorts before "Office", so row 0 is the copy. Removing it writes once and
    // leaves Office alone.
    select(0);  // Copy of Office
    QTest::mouseClick(child<QToolButton>("removePrinterButton"), Qt::LeftButton);
    EXPECT_EQ(delegate_->catalogueWrites(), 1);
    EXPECT_EQ(storedNames(), std::vector<std::string>({"Office"}));

    // A queue's printer: the warning sheet, nothing changes.
    delegate_->resetCounts();
    select(0);
    window_->removeVirtualPrinter();
    // Office, a queue's printer, gets a window-modal warning with a single Ok button instead of
    // being removed. Answering it writes nothing.
    QMessageBox* warning = openSheet(window_.get());
    ASSERT_NE(warning, nullptr);
    EXPECT_EQ(warning->windowModality(), Qt::WindowModal);
    EXPECT_EQ(warning->text(), "Warning");
    EXPECT_EQ(warning->informativeText(), "This is not a virtual printer. Can't do this.");
    EXPECT_EQ(warning->buttons().size(), 1);
    EXPECT_EQ(warning->buttons().first()->text(), "Ok");
    warning->buttons().first()->click();
    EXPECT_EQ(delegate_->catalogueWrites(), 0);
    EXPECT_EQ(storedNames().size(), 1u);

    // Nothing selected: nothing happens.
    table()->clearSelection();
    // With no selection, removing writes nothing and raises no warning.
    window_->removeVirtualPrinter();
    EXPECT_EQ(delegate_->catalogueWrites(), 0);
}

TEST_F(ConfigurationWindowTest, RenameSheetMovesTheRecordAndRefusesTakenNames) {
    auto copy = PrinterConfig::createCopyPrinterWithName("Copy of Office", "Office");
    auto settings = std::make_shared<PrintInfo>();
    settings->setSetting("orientation-requested", "4");
    copy->setPrintInfo(settings);
    seed("Copy of Office", copy, false);
    seed("Mail as PDF", PrinterConfig::createOpenUsingAppWithName("Mail as PDF", "mail.app"));
    seedLocal("Office");
    window_->updateDisplayState();
    RenamePrinterSheet* sheet = window_->renamePrinterWindow();
    // Both sheet fields start with the current name. The new one is cleared and typed into, and
    // Return presses the sheet's default button. The index in storedNames is used as a row, which
    // only works while file order and table order agree.
    auto rename = [&](const std::string& from, const QString& to) {
        const auto names = storedNames();
        select(static_cast<int>(std::find(names.begin(), names.end(), from) - names.begin()));
        window_->renameVirtualPrinterSelection();
        EXPECT_TRUE(sheet->isVisible());
        EXPECT_EQ(sheet->windowModality(), Qt::WindowModal);
        EXPECT_EQ(sheet->currentNameField()->text().toStdString(), from);
        EXPECT_EQ(sheet->newNameField()->text().toStdString(), from);
        sheet->newNameField()->clear();
        QTest::keyClicks(sheet->newNameField(), to);
        QTest::keyClick(sheet->newNameField(), Qt::Key_Return);  // the Rename button is the default
    };

    // The record moves to the new key, keeps its type, application and sharing, and the old key
    // disappears, all in one write.
    rename("Mail as PDF", "Office mail");
    EXPECT_FALSE(sheet->isVisible());
    EXPECT_EQ(delegate_->catalogueWrites(), 1);
    const auto moved = stored("Office mail");
    ASSERT_NE(moved, nullptr);
    EXPECT_EQ(moved->name(), "Office mail");
    EXPECT_EQ(moved->app(), "mail.app");
    EXPECT_TRUE(moved->isOpenWithAppType());
    EXPECT_TRUE(moved->isSharingEnabled());
    EXPECT_EQ(stored("Mail as PDF"), nullptr);

    // Print settings and the withheld state travel with a renamed copy.
    delegate_->resetCounts();
    rename("Copy of Office", "Office duplex");
    EXPECT_EQ(delegate_->catalogueWrites(), 1);
    EXPECT_FALSE(stored("Office duplex")->isSharingEnabled());
    EXPECT_EQ(stored("Office duplex")->printInfo()->setting("orientation-requested"), "4");

    // Taken names, also the unchanged name and one that is taken only after trimming: the warning on
    // the sheet, which stays open.
    for (const QString& taken : {QString("Office"), QString("Office mail"), QString("  Office\t")}) {
        SCOPED_TRACE(taken.toStdString());
        delegate_->resetCounts();
        rename("Office mail", taken);
        QMessageBox* warning = openSheet(sheet);
        ASSERT_NE(warning, nullptr);
        EXPECT_EQ(warning->informativeText(),
                  "This printer name already exist. Please enter a different one.");
        warning->buttons().first()->click();
        EXPECT_TRUE(sheet->isVisible());
        EXPECT_EQ(delegate_->catalogueWrites(), 0);
        window_->renameVirtualPrinterCancel();
        EXPECT_FALSE(sheet->isVisible());
    }
    EXPECT_TRUE(stored("Office")->isLocalPrinterType());

    // Empty, or blanks alone: the sheet closes, nothing is written.
    for (const QString& empty : {QString(), QString("   ")}) {
        rename("Office mail", empty);
        EXPECT_FALSE(sheet->isVisible());
        EXPECT_EQ(delegate_->catalogueWrites(), 0);
    }

    // A name that differs only in case is free.
    rename("Office mail", "office MAIL");
    EXPECT_NE(stored("office MAIL"), nullptr);
    EXPECT_EQ(storedNames().size(), 3u);

    // A queue's printer cannot be renamed.
    delegate_->resetCounts();
    // Rows sort Office, "Office duplex", "office MAIL", so row 0 is the queue's printer. Its
    // rename shows a warning on the window and never opens the sheet.
    select(0);  // Office
    ASSERT_EQ(rowName(0), "Office");
    window_->renameVirtualPrinterSelection();
    EXPECT_FALSE(sheet->isVisible());
    QMessageBox* warning = openSheet(window_.get());
    ASSERT_NE(warning, nullptr);
    EXPECT_EQ(warning->informativeText(), "This is not a virtual printer. Can't do this.");
    warning->buttons().first()->click();
}

TEST_F(ConfigurationWindowTest, CopyMakesASharedCopyOnTheSameQueue) {
    // Office is withheld and uses queue office-queue, while "Copy of Office" is held by a folder
    // printer. Rows are "Copy of Office" (0) and Office (1).
    seed("Office", PrinterConfig::createLocalPrinterWithName("Office", "office-queue"), false);
    seed("Copy of Office", PrinterConfig::createSaveToFileWithName("Copy of Office", "/tmp"));
    window_->updateDisplayState();
    select(1);
    ASSERT_EQ(rowName(1), "Office");
    window_->copyLocalPrinter();
    EXPECT_EQ(delegate_->catalogueWrites(), 1);
    // "Copy of Office" belongs to another printer: the copy takes a free name.
    const auto copy = stored("Copy of Office 2");
    ASSERT_NE(copy, nullptr);
    EXPECT_TRUE(copy->isCopyPrinterType());
    EXPECT_EQ(copy->queueName(), "office-queue");
    EXPECT_TRUE(copy->isSharingEnabled());
    EXPECT_TRUE(stored("Copy of Office")->isSaveToFileType());

    // Only a queue's printer is copied.
    delegate_->resetCounts();
    // Row 0 is the folder printer, and copying it writes nothing.
    select(0);
    window_->copyLocalPrinter();
    EXPECT_EQ(delegate_->catalogueWrites(), 0);
}

// After an action from a row's contextual menu or from the gear menu, the selection is on the printer
// acted on, or on its new copy; after a removal nothing is selected, so that "−" never offers a printer
// the user did not pick. The rows shift under each action (names sort), as they do for a user.
TEST_F(ConfigurationWindowTest, SelectionStaysOnThePrinterActedOn) {
    struct Case {
        const char* action;
        bool contextMenu;
        const char* actedOn;
        const char* selectedAfter;  // "" for none
    };
    const Case cases[] = {
        {"copyLocalPrinter", true, "Laser", "Copy of Laser"},
        {"copyLocalPrinter", false, "Laser", "Copy of Laser"},
        {"renameVirtualPrinterSelection", true, "Folder", "Renamed"},
        {"renameVirtualPrinterSelection", false, "Folder", "Renamed"},
        {"removeVirtualPrinter", true, "Folder", ""},
        {"removeVirtualPrinter", false, "Folder", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.action) +
                     (c.contextMenu ? " from the contextual menu" : " from the gear"));
        // Each case starts over. Every printer is removed through the pass-through, and the same
        // four are seeded, sorting as Archive, Folder, Laser, Zeta in rows 0 to 3.
        for (const auto& name : delegate_->printerNames()) {
            delegate_->removePrinterWithName(name, true);
        }
        seed("Archive", PrinterConfig::createSaveToFileWithName("Archive", "/tmp/a"));
        seed("Folder", PrinterConfig::createSaveToFileWithName("Folder", "/tmp/f"));
        seedLocal("Laser");
        seed("Zeta", PrinterConfig::createSaveToFileWithName("Zeta", "/tmp/z"));
        window_->updateDisplayState();
        table()->clearSelection();
        int row = 0;
        while (rowName(row) != c.actedOn) {
            ++row;
        }
        QWidget* viewport = table()->viewport();
        // The centre of the name cell in viewport coordinates. The gear path clicks it in the
        // viewport, and the contextual path maps it into the window first.
        const QPoint point = table()->visualRect(model()->index(row, 1)).center();
        // Clicks inside the chosen action's own rectangle. An ASSERT failing here returns only
        // from the lambda.
        auto choose = [&](QMenu* menu) {
            QAction* chosen = action(menu, c.action);
            ASSERT_TRUE(chosen->isEnabled());
            QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(chosen).center());
        };
        if (c.contextMenu) {
            // A right-button press opens the menu (over the row, as X11 does); its release follows.
            QMenu* menu = window_->printerMenu();
            bool opened = false;
            // The single-shot connection drops itself after the first showing. `opened` proves the
            // right-button press really opened the menu.
            QObject::connect(
                menu, &QMenu::aboutToShow, menu, [&] { opened = true; }, Qt::SingleShotConnection);
            QTimer::singleShot(0, menu, [&] {
                test::spinUntil([&] { return menu->isVisible(); }, 5000);
                choose(menu);
            });
            // Through the window, as the platform delivers it, so that Qt makes the context-menu event.
            QWindow* window = window_->windowHandle();
            const QPoint inWindow = viewport->mapTo(window_.get(), point);
            QTest::mousePress(window, Qt::RightButton, {}, inWindow);
            QTest::mouseRelease(window, Qt::RightButton, {}, inWindow);
            ASSERT_TRUE(opened);
        } else {
            // The gear path needs the row selected by a left click before the gear button opens
            // the printer menu.
            QTest::mouseClick(viewport, Qt::LeftButton, {}, point);
            ASSERT_EQ(selectedRow(), row);
            QTest::mouseClick(child<QToolButton>("actionButton"), Qt::LeftButton);
            QMenu* menu = window_->printerMenu();
            ASSERT_TRUE(test::spinUntil([&] { return menu->isVisible(); }, 5000));
            choose(menu);
        }
        // Renaming goes on through the sheet, which has to be answered before the selection can be
        // checked.
        if (std::string(c.action) == "renameVirtualPrinterSelection") {
            RenamePrinterSheet* sheet = window_->renamePrinterWindow();
            ASSERT_TRUE(test::spinUntil([&] { return sheet->isVisible(); }));
            sheet->newNameField()->setText("Renamed");
            QTest::keyClick(sheet->newNameField(), Qt::Key_Return);
        }
        // Lets queued selection updates land before the selection is read.
        QApplication::processEvents();
        const int selected = selectedRow();
        // A copy selects "Copy of Laser", a rename selects "Renamed", and a removal leaves nothing
        // selected. The remove button is on only for a selected printer other than the queue's
        // printer Laser, so it is on for the copy and the renamed folder.
        EXPECT_EQ(selected >= 0 ? rowName(selected) : std::string(), c.selectedAfter);
        EXPECT_EQ(child<QToolButton>("removePrinterButton")->isEnabled(),
                  std::string(c.selectedAfter) != "" && std::string(c.selectedAfter) != "Laser");
    }
}

// A name that ends in a no-break space is stored under its trimmed key: it sorts with its letters and
// keeps its selection after a change.
TEST_F(ConfigurationWindowTest, NameEndingInANoBreakSpaceIsTrimmedLikeAnyBlank) {
    seed("Alpha", PrinterConfig::createSaveToFileWithName("Alpha", "/tmp/a"));
    seed("Zulu", PrinterConfig::createSaveToFileWithName("Zulu", "/tmp/z"));
    window_->updateDisplayState();
    select(0);
    window_->renameVirtualPrinterSelection();
    RenamePrinterSheet* sheet = window_->renamePrinterWindow();
    ASSERT_TRUE(sheet->isVisible());
    // Alpha becomes "Beta" followed by U+00A0. The stored key is "Beta", and it stays in row 0
    // ahead of Zulu with its selection kept.
    sheet->newNameField()->setText(QString::fromUtf8("Beta\u00a0"));
    QTest::keyClick(sheet->newNameField(), Qt::Key_Return);
    EXPECT_EQ(storedNames(), (std::vector<std::string>{"Beta", "Zulu"}));
    EXPECT_EQ(rowName(0), "Beta");
    EXPECT_EQ(selectedRow(), 0);
}

// Catalogue values are shown as plain text: markup in a folder, an application or a queue shows as
// typed, a direction override cannot reorder a name, a tab is a space.
TEST_F(ConfigurationWindowTest, NamesAndPathsShowAsPlainText) {
    // The folder, the application and the queue each hold markup. The fourth name begins with the
    // right-to-left override U+202E and contains a tab.
    const std::string folder = "/tmp/<h1 style=\"color:red\">Big</h1>";
    seed("Folder", PrinterConfig::createSaveToFileWithName("Folder", folder));
    seed("App", PrinterConfig::createOpenUsingAppWithName("App", "<b>bold</b>.desktop"));
    seed("Queue", PrinterConfig::createLocalPrinterWithName("Queue", "<i>q</i>"));
    seed("\u202Efdp.exe\tnow", PrinterConfig::createSaveToFileWithName("x", "/tmp"));
    window_->updateDisplayState();
    struct Case {
        const char* name;
        std::string tooltip;
    };
    const Case cases[] = {
        {"Folder", "Saves each job as a PDF file in " + folder},
        {"App", "Opens each job as a PDF with <b>bold</b>.desktop"},
        {"Queue", "Prints on the queue <i>q</i>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int row = 0;
        while (rowName(row) != c.name) {
            ++row;
        }
        const QString tip = model()->index(row, 1).data(Qt::ToolTipRole).toString();
        // What Qt shows: the tooltip as rich text when it looks like markup, as plain text otherwise.
        const QString shown =
            Qt::mightBeRichText(tip) ? QTextDocumentFragment::fromHtml(tip).toPlainText() : tip;
        EXPECT_EQ(shown.toStdString(), c.tooltip);
    }
    // That name sorts last, as its first character is outside ASCII. It is shown without the
    // override, with its tab as a space.
    EXPECT_EQ(rowName(3), "fdp.exe now");
}

// Links, help, version check, report --------------------------------------------------------------

// The links and the help button go through the platform's opener (GIO's default handler of the
// scheme, here the test browser); when that cannot start, an alert names the address.
TEST_F(ConfigurationWindowTest, LinksOpenTheirLinkTextAndLookLikeLinks) {
    // The log is removed so the counts below start from zero. `opened` rereads it on every poll.
    std::filesystem::remove(test::testBrowserLog());
    auto opened = [] { return readTextLines(test::testBrowserLog()); };
    auto* link = child<QLabel>("aboutURL");
    // The label does not open links itself; the window handles the click. The label is drawn
    // centred, underlined and in a smaller font than the application's.
    EXPECT_FALSE(link->openExternalLinks());
    EXPECT_TRUE(link->text().contains("text-decoration: underline"));
    EXPECT_TRUE(link->text().contains("#1a1aff"));
    EXPECT_TRUE(link->text().contains(QLatin1String(TavrinConfigurationController::kMakerSiteText)));
    EXPECT_EQ(link->alignment(), Qt::AlignCenter);
    EXPECT_LT(link->font().pointSizeF(), QApplication::font().pointSizeF());
    QTest::mouseClick(link, Qt::LeftButton, {}, link->rect().center());
    ASSERT_TRUE(test::spinUntil([&] { return opened().size() == 1; })) << opened().size();
    EXPECT_EQ(opened().front(), TavrinConfigurationController::kMakerSiteURL);

    // The help address is the page constant followed by the version string.
    const std::string helpUrl =
        std::string(TavrinConfigurationController::kHelpPageURL) + TAVRIN_TEST_VERSION;
    QTest::mouseClick(child<QPushButton>("helpPushButton"), Qt::LeftButton);
    ASSERT_TRUE(test::spinUntil([&] { return opened().size() == 2; }));
    EXPECT_EQ(opened().back(), helpUrl);
    EXPECT_EQ(window_->findChild<QMessageBox*>("openFailedAlert"), nullptr);

    // Without a browser that can start, the user is told which address could not be opened.
    const std::string program = test::testBrowserProgram();
    // The browser program is moved away only around the click and put back right after, because
    // the failure alert must already exist once the click returns.
    std::filesystem::rename(program, program + ".away");
    QTest::mouseClick(child<QPushButton>("helpPushButton"), Qt::LeftButton);
    std::filesystem::rename(program + ".away", program);
    auto* alert = window_->findChild<QMessageBox*>("openFailedAlert");
    ASSERT_NE(alert, nullptr);
    EXPECT_TRUE(alert->isVisible());
    EXPECT_TRUE(alert->text().contains(QString::fromStdString(helpUrl))) << alert->text().toStdString();
    EXPECT_EQ(alert->windowModality(), Qt::WindowModal);
    alert->buttons().first()->click();

    // The click is counted once. A check the user asked for that fails is reported in a sheet, and
    // the server has now seen two requests.
    QTest::mouseClick(child<QPushButton>("checkNewVersionButton"), Qt::LeftButton);
    EXPECT_EQ(delegate_->checkForNewVersionCalls, 1);
    // Asked for by the user, a check that could not be made says so in a sheet.
    QMessageBox* failed = openSheet(window_.get());
    ASSERT_NE(failed, nullptr);
    EXPECT_EQ(delegate_->versionRequests(), 2);  // the launch's and this one
    EXPECT_EQ(failed->text(), "New version verification");
    failed->buttons().first()->click();

    // The pointing hand covers the whole button, also after a resize.
    auto* help = child<HandOverButton>("helpPushButton");
    EXPECT_EQ(help->cursor().shape(), Qt::PointingHandCursor);
    // Tripling the width and doubling the height must keep the pointing-hand cursor over the whole
    // button.
    help->resize(help->width() * 3, help->height() * 2);
    EXPECT_EQ(help->cursor().shape(), Qt::PointingHandCursor);
    EXPECT_EQ(child<HandOverButton>("onButton")->cursor().shape(), Qt::PointingHandCursor);
}

TEST_F(ConfigurationWindowTest, SettingsReportOfAnEmptyCatalogueAndMixedStates) {
    // The mail log is removed so that the single line expected is this report's mailto: address.
    std::filesystem::remove(test::testMailLog());
    QTest::mouseClick(child<QPushButton>("sendFeedbackButton"), Qt::LeftButton);
    ASSERT_EQ(delegate_->feedback.size(), 1u);
    // The delegate hands the report to the mail program.
    ASSERT_TRUE(test::spinUntil([] { return readTextLines(test::testMailLog()).size() == 1; }));
    EXPECT_TRUE(readTextLines(test::testMailLog()).front().starts_with("mailto:"));
    // With an empty catalogue the report has three state lines and an empty list heading.
    EXPECT_EQ(delegate_->feedback[0],
              "Restart Browser: 0\nUse static TCP port 9631: 0\nInsomniac: 0\nPrinter in Service List:\n");

    // A partly checked box reports -1, a checked box 1, and an unchecked box 0. The report reads
    // what the boxes show.
    child<QCheckBox>("restartBrowserCheckbox")->setCheckState(Qt::PartiallyChecked);
    child<QCheckBox>("useStaticTCPPort")->setCheckState(Qt::Checked);
    child<QCheckBox>("insomniacCheckbox")->setCheckState(Qt::Checked);
    window_->sendFeedback();
    ASSERT_EQ(delegate_->feedback.size(), 2u);
    EXPECT_EQ(delegate_->feedback[1],
              "Restart Browser: -1\nUse static TCP port 9631: 1\nInsomniac: 1\nPrinter in Service List:\n");
}

TEST_F(ConfigurationWindowTest, SettingsReportListsEachPrinterWithoutItsPrintSettingsData) {
    // The folder printer carries print settings naming the printer Office and an A4 media setting.
    // Office has none.
    auto folder = PrinterConfig::createSaveToFileWithName("Save in folder Reports", "/home/me/Reports");
    auto settings = std::make_shared<PrintInfo>();
    settings->setPrinterName("Office");
    settings->setSetting("media", "iso_a4_210x297mm");
    folder->setPrintInfo(settings);
    seed("Save in folder Reports", folder);
    seed("Office", PrinterConfig::createLocalPrinterWithName("Office", "Office"));
    window_->sendFeedback();
    ASSERT_EQ(delegate_->feedback.size(), 1u);
    // Printers come in name order, Office before "Save in folder Reports". Each has a name line,
    // then its parameters in a brace block sorted by key, then a PrintInfo summary. In this text,
    // values containing a space or a slash are quoted. The print settings appear only on the
    // PrintInfo line, and a printer without any shows (null) with the margins 72 72 90 90.
    EXPECT_EQ(delegate_->feedback[0],
              "Restart Browser: 0\n"
              "Use static TCP port 9631: 0\n"
              "Insomniac: 0\n"
              "Printer in Service List:\n"
              "Printer Name: Office\n"
              "{\n"
              "    NAME = Office;\n"
              "    QUEUENAME = Office;\n"
              "    SHARING = YES;\n"
              "    TYPE = LOCAL;\n"
              "}\n"
              "PrintInfo: {printer = (null); margins = 72 72 90 90}\n"
              "Printer Name: Save in folder Reports\n"
              "{\n"
              "    FOLDER = \"/home/me/Reports\";\n"
              "    NAME = \"Save in folder Reports\";\n"
              "    SHARING = YES;\n"
              "    TYPE = STF;\n"
              "}\n"
              "PrintInfo: {printer = Office; margins = 72 72 90 90; media = iso_a4_210x297mm}\n");
}

}  // namespace
}  // namespace tavrin
