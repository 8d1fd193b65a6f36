#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableView>
#include <filesystem>
#include <memory>

#include "common/TavrinPreferences.h"
#include "common/UserPreferences.h"
#include "platform/qtloop/QtMainLoop.h"
#include "tavrinPro/AssistantController.h"
#include "tavrinPro/TavrinConfigurationController.h"
#include "tests/support/TempRoot.h"
#include "tests/support/XSession.h"
#include "tests/tavrinPro/assistant/AssistantTestSupport.h"

namespace tavrin::test {
namespace {

// One X session and one application for the process: Qt keeps its display connection, and its loop
// the Avahi browsing, for the life of the process, so a repeated run of the test finds both again.
// Both end, the application first, when the program's test environment is torn down.
class Screen : public ::testing::Environment {
public:
    XSession& x() {
        if (!x_) {
            x_ = std::make_unique<XSession>();
        }
        return *x_;
    }
    void TearDown() override {
        app.reset();
        x_.reset();
    }
    std::unique_ptr<QApplication> app;

private:
    std::unique_ptr<XSession> x_;
};

Screen& screen = *static_cast<Screen*>(::testing::AddGlobalTestEnvironment(new Screen));

// Both pages of the assistant over the configuration window on a real X server, with printers of this
// computer and of a second host listed; the screenshots go to <build>/screenshots/.
TEST(AssistantScreenshots, BothPagesWithPrintersListed) {
    std::string why;
    if (!XSession::canRun(&why) || !TestNetwork::canRun(&why)) {
        GTEST_SKIP() << why;
    }
    XSession& x = screen.x();  // started before entering the test network, so that it lives outside it
    ASSERT_TRUE(x.isRunning()) << x.error();
    TestNetwork& net = enteredNetwork();
    ASSERT_TRUE(net.isRunning()) << net.error();
    ASSERT_TRUE(net.startPeer());

    Publisher laser(net, "Office Laser", 7101, {"URF=W8,SRGB24", "pdl=application/pdf", "note=Hall"});
    Publisher shared(net, "Reception Inkjet @ vm", 7102, {"URF=W8", "note=tavrin 5.5.0 @ vm"});
    Publisher cloud(net, std::string(AirPrintServiceMonitor::cloudMarker) + "Cloud Printer", 7103, {"URF"});
    Publisher remote(net, "Studio Photo", 7104, {"URF=W8", "note=Studio"}, true);
    Publisher legacy(net, "Basement Plotter", 7105, {"pdl=application/postscript"}, true);

    if (!screen.app) {
        qputenv("DISPLAY", QByteArray::fromStdString(x.display()));
        qputenv("QT_QPA_PLATFORM", "xcb");
        static int argc = 1;
        static char name[] = "AssistantScreenshotTest";
        static char* argv[] = {name, nullptr};
        screen.app = std::make_unique<QApplication>(argc, argv);
        platform::QtMainLoop::install();
    }

    TempRoot root;  // the window observes the settings stores: the defaults, below a private root
    TavrinConfigurationController window(
        TavrinPreferences::createWithPath(root.path(TavrinPreferences::kSystemPath)),
        UserPreferences::create());
    window.resize(900, 640);
    window.show();
    auto* assistant =
        new AssistantController(&window, std::string(TAVRIN_SOURCE_DIR) + "/tavrinPro/resources");
    ASSERT_TRUE(spinUntil(
        [&] { return assistant->allPrinters().size() == 5 && assistant->localPrinters().size() == 2; },
        kSpinLimitMs));

    assistant->displayAssistant();
    for (const char* box :
         {"iOS6Checkbox", "iOS7Checkbox", "iPhoneCheckbox", "iPadCheckbox", "notVisibleToDevicesCheckbox"}) {
        assistant->findChild<QCheckBox*>(box)->click();
    }
    ASSERT_TRUE(spinUntil([&] { return assistant->isVisible() && assistant->isActiveWindow(); }, 10000));
    spinFor(500);
    const std::string page1 = x.screenshot("assistant-page-1");
    EXPECT_FALSE(page1.empty());

    assistant->findChild<QPushButton*>("nextPageButton")->click();
    assistant->findChild<QPlainTextEdit*>("problemDescription")
        ->setPlainText("The iPad lists the printers but the job never comes out of the basement plotter.");
    EXPECT_EQ(assistant->assistantTableView()->model()->rowCount(), 5);
    spinFor(500);
    const std::string page2 = x.screenshot("assistant-page-2");
    EXPECT_FALSE(page2.empty());
    for (const auto& file : {page1, page2}) {
        EXPECT_GT(std::filesystem::file_size(file), 10000u) << file;
    }
    assistant->findChild<QPushButton*>("nextPageButton")->click();  // Done
    EXPECT_FALSE(assistant->isVisible());
}

}  // namespace
}  // namespace tavrin::test
