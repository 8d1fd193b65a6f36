// The configuration window on a real X server (Xvfb with a window manager), in the states a reviewer
// should see: service on and off, a catalogue with a printer of each type, the add menu, the rename
// sheet, the page-setup sheet of a real CUPS queue, and a dark palette. The pictures go to the build
// folder's screenshots/.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialogButtonBox>
#include <QMenu>
#include <QMessageBox>
#include <QPageSetupDialog>
#include <QPalette>
#include <QPushButton>
#include <QStyle>
#include <QStyleFactory>
#include <QTableView>
#include <QToolButton>
#include <QWindow>
#include <filesystem>

#include "common/PrinterConfig.h"
#include "tavrinPro/RenamePrinterSheet.h"
#include "tavrinPro/TavrinConfigurationController.h"
#include "tavrinPro/TavrinProAppDelegate.h"
#include "tests/support/TestCups.h"
#include "tests/support/XSession.h"
#include "tests/tavrinPro/window/AppDelegateProbe.h"
#include "tests/tavrinPro/window/WindowTestApplication.h"

namespace tavrin {
namespace {

using test::spinUntil;

// Before a picture: every shown window (menus and sheets included) is exposed, Qt has painted it and
// the X server has drawn what Qt sent (a round trip to the server).
bool settled() {
    const bool exposed = spinUntil([] {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (widget->isVisible() && (!widget->windowHandle() || !widget->windowHandle()->isExposed())) {
                return false;
            }
        }
        return true;
    });
    QApplication::processEvents();
    QGuiApplication::sync();
    QApplication::processEvents();
    return exposed;
}

QPalette darkPalette() {
    QPalette palette;
    const QColor window(45, 45, 48), base(30, 30, 32), text(230, 230, 230), button(58, 58, 62);
    palette.setColor(QPalette::Window, window);
    palette.setColor(QPalette::WindowText, text);
    palette.setColor(QPalette::Base, base);
    palette.setColor(QPalette::AlternateBase, QColor(38, 38, 41));
    palette.setColor(QPalette::Text, text);
    palette.setColor(QPalette::Button, button);
    palette.setColor(QPalette::Light, QColor(80, 80, 86));
    palette.setColor(QPalette::Midlight, QColor(68, 68, 73));
    palette.setColor(QPalette::Mid, QColor(40, 40, 43));
    palette.setColor(QPalette::Dark, QColor(24, 24, 26));
    palette.setColor(QPalette::Shadow, QColor(10, 10, 10));
    palette.setColor(QPalette::ButtonText, text);
    palette.setColor(QPalette::ToolTipBase, window);
    palette.setColor(QPalette::ToolTipText, text);
    palette.setColor(QPalette::PlaceholderText, QColor(150, 150, 155));
    palette.setColor(QPalette::Highlight, QColor(42, 110, 200));
    palette.setColor(QPalette::HighlightedText, Qt::white);
    palette.setColor(QPalette::Disabled, QPalette::ButtonText, QColor(120, 120, 120));
    palette.setColor(QPalette::Disabled, QPalette::WindowText, QColor(120, 120, 120));
    palette.setColor(QPalette::Disabled, QPalette::Text, QColor(120, 120, 120));
    return palette;
}

TEST(WindowScreenshotTest, WindowStatesAndSheets) {
    std::string why;
    ASSERT_TRUE(test::XSession::canRun(&why)) << why;
    // One X session for the process: the application keeps its display connection for its whole life,
    // so a repeated run finds the same server again.
    static test::XSession x({.width = 1000, .height = 780});
    ASSERT_TRUE(x.isRunning()) << x.error();
    for (const auto& [key, value] : x.environment()) {
        setenv(key.c_str(), value.c_str(), 1);
    }
    test::TestCups cups;
    ASSERT_TRUE(cups.isRunning()) << cups.errorLog();
    ASSERT_TRUE(cups.addQueue("Office_Laser", {.duplex = true, .isoSizes = true}));

    test::windowTestApplication("xcb");
    test::AppDelegateProbe delegate(&cups);
    ASSERT_TRUE(delegate.launched());
    const std::string reports = test::testRootPath("~/Documents/Reports");
    std::filesystem::create_directories(reports);
    delegate.seed("Office_Laser", *PrinterConfig::createLocalPrinterWithName("Office_Laser", "Office_Laser"));
    delegate.seed("Copy of Office_Laser",
                  *PrinterConfig::createCopyPrinterWithName("Copy of Office_Laser", "Office_Laser"), false);
    delegate.seed("Save in folder Reports",
                  *PrinterConfig::createSaveToFileWithName("Save in folder Reports", reports));
    delegate.seed("Open on my Mac",
                  *PrinterConfig::createOpenUsingAppWithName("Open on my Mac", "preview.app"));
    delegate.seed("Mail as PDF", *PrinterConfig::createOpenUsingAppWithName("Mail as PDF", "mail.app"),
                  false);

    TavrinConfigurationController window(delegate.application().tavrinPreferences(),
                                         delegate.application().userPreferences());
    delegate.attach(&window);
    window.show();
    ASSERT_TRUE(spinUntil([&] { return window.isVisible() && window.windowHandle()->isExposed(); }));
    auto* table = window.findChild<QTableView*>("availableAirPrinterTableView");
    table->selectRow(2);  // Office_Laser
    // The check box's cell current (as after a click on it): no focus frame around that lone cell.
    table->setFocus();
    table->selectionModel()->setCurrentIndex(table->model()->index(2, 0), QItemSelectionModel::NoUpdate);
    ASSERT_TRUE(settled());
    EXPECT_FALSE(x.screenshot("window-service-on").empty());

    delegate.stopService();
    ASSERT_TRUE(settled());
    EXPECT_FALSE(x.screenshot("window-service-off").empty());
    delegate.startService();

    // At its smallest the window still shows every control.
    const QSize size = window.size();
    window.resize(window.minimumSize());
    ASSERT_TRUE(settled());
    EXPECT_FALSE(x.screenshot("window-smallest").empty());
    window.resize(size);
    ASSERT_TRUE(settled());

    // The add menu with the applications for PDF.
    auto* plus = window.findChild<QToolButton*>("plusPopUp");
    window.addMenu()->popup(plus->mapToGlobal(QPoint(0, plus->height())));
    ASSERT_TRUE(settled());
    window.listOfPDFAppMenu()->popup(window.addMenu()->mapToGlobal(
        window.addMenu()->actionGeometry(window.listOfPDFAppMenu()->menuAction()).topRight()));
    ASSERT_TRUE(settled());
    EXPECT_FALSE(x.screenshot("window-add-menu").empty());
    window.listOfPDFAppMenu()->close();
    window.addMenu()->close();

    // The printer menu of a copy.
    table->selectRow(0);
    auto* action = window.findChild<QToolButton*>("actionButton");
    window.printerMenu()->popup(action->mapToGlobal(QPoint(0, action->height())));
    ASSERT_TRUE(settled());
    EXPECT_FALSE(x.screenshot("window-printer-menu").empty());
    window.printerMenu()->close();

    table->selectRow(4);  // Save in folder Reports
    window.renameVirtualPrinterSelection();
    ASSERT_TRUE(spinUntil([&] { return window.renamePrinterWindow()->isVisible(); }));
    ASSERT_TRUE(settled());
    EXPECT_FALSE(x.screenshot("window-rename-sheet").empty());
    window.renameVirtualPrinterCancel();

    // A refusal sheet and the alert of an address that could not be opened share one look.
    table->selectRow(2);  // Office_Laser
    window.removeVirtualPrinter();
    QMessageBox* warning = nullptr;
    ASSERT_TRUE(spinUntil([&] {
        for (auto* box : window.findChildren<QMessageBox*>()) {
            warning = box->isVisible() ? box : warning;
        }
        return warning != nullptr;
    }));
    ASSERT_TRUE(settled());
    EXPECT_FALSE(x.screenshot("window-warning-sheet").empty());
    warning->buttons().first()->click();
    ASSERT_TRUE(settled());
    const std::string browser = test::testBrowserProgram();
    std::filesystem::rename(browser, browser + ".away");
    window.helpButton();
    std::filesystem::rename(browser + ".away", browser);
    auto* failed = window.findChild<QMessageBox*>("openFailedAlert");
    ASSERT_NE(failed, nullptr);
    ASSERT_TRUE(settled());
    EXPECT_FALSE(x.screenshot("window-open-failed-alert").empty());
    failed->buttons().first()->click();
    ASSERT_TRUE(settled());

    window.configureSelectedPrinter();
    ASSERT_TRUE(spinUntil([&] { return window.pageSetupSheet() && window.pageSetupSheet()->isVisible(); }));
    ASSERT_TRUE(settled());
    auto* buttons = window.pageSetupSheet()->findChild<QDialogButtonBox*>();
    ASSERT_NE(buttons, nullptr);
    EXPECT_EQ(buttons->button(QDialogButtonBox::Ok)->text(), "Save Print Settings");
    EXPECT_FALSE(x.screenshot("window-page-setup-sheet").empty());
    window.pageSetupSheet()->reject();
    ASSERT_TRUE(settled());

    // A dark desktop: the pictures and the links must still read well.
    window.close();
    QApplication::setPalette(darkPalette());
    TavrinConfigurationController dark(delegate.application().tavrinPreferences(),
                                       delegate.application().userPreferences());
    delegate.attach(&dark);
    dark.show();
    ASSERT_TRUE(spinUntil([&] { return dark.isVisible() && dark.windowHandle()->isExposed(); }));
    dark.findChild<QTableView*>("availableAirPrinterTableView")->selectRow(1);
    ASSERT_TRUE(settled());
    EXPECT_FALSE(x.screenshot("window-dark").empty());
    delegate.stopService();
    ASSERT_TRUE(settled());
    EXPECT_FALSE(x.screenshot("window-dark-service-off").empty());
    delegate.attach(nullptr);
    QApplication::setPalette(QApplication::style()->standardPalette());  // a repeated run starts light
}

}  // namespace
}  // namespace tavrin
