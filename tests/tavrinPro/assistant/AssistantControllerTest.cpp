/*
 * Tests the troubleshooting assistant: its two printer tables, the problem report it builds from
 * the answers and the printers seen, its page buttons, and the paths a report takes to a feedback
 * delegate or to the configuration window's mail delegate. The fixture enters the test network,
 * then builds a main window that owns an AssistantController, whose own service monitor browses
 * from construction on. Printers reach the controller in two ways: real publications found by that
 * monitor, or hand-made NetService records passed straight to its delegate callback through add().
 * Reports are compared byte for byte with whole expected strings.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>

#include <QApplication>
#include <QCheckBox>
#include <QImage>
#include <QMainWindow>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableView>

#include "common/TavrinPreferences.h"
#include "common/UserPreferences.h"
#include "platform/dnssd/TxtRecord.h"
#include "tavrinPro/AssistantController.h"
#include "tavrinPro/AssistantFeedbackSender.h"
#include "tavrinPro/TavrinConfigurationController.h"
#include "tavrinPro/TavrinConfigurationControllerDelegate.h"
#include "tests/support/TempRoot.h"
#include "tests/tavrinPro/assistant/AssistantTestSupport.h"

namespace tavrin::test {
namespace {

// The monitor's own marker, so expected names and sort orders use the very bytes the controller
// strips and sorts by.
const std::string kCloud = AirPrintServiceMonitor::cloudMarker;
// The directory holding the light images; the controller loads them from here, and the tests read
// the same files to compare pixels.
const std::string kResources = std::string(TAVRIN_SOURCE_DIR) + "/tavrinPro/resources";
// This computer's addresses inside the test network: its loopback.
const std::string kHost = "127.0.0.1 (lo.0), ::1 (lo.1)";

// Keeps every report in the order it was sent, so tests can check both the count and the exact
// text of the last one.
class RecordingFeedback : public AssistantControllerFeedbackDelegate {
public:
    void sendFeedback(const std::string& report) override { reports.push_back(report); }
    std::vector<std::string> reports;
};

// A resolved service as the monitor would build it: an address (none for "") and TXT entries in wire
// form ("key" alone is a key without a value).
AirPrintStatus::NetService service(const std::string& name, const std::string& address,
                                   const std::vector<std::string>& txt) {
    // Fields left unset stay value-initialised; only what the controller reads is filled in.
    AirPrintStatus::NetService made;
    made.service = {name, "_ipp._tcp", "local", -1, -1};
    made.port = 631;
    // An empty address leaves both address lists empty; the controller then counts the printer as
    // local, as the "Bare" row shows.
    if (!address.empty()) {
        // The storage is zeroed first, and only its IPv4 part is filled, with the port in network
        // byte order as a socket address carries it.
        sockaddr_storage storage{};
        auto* in = reinterpret_cast<sockaddr_in*>(&storage);
        in->sin_family = AF_INET;
        in->sin_port = htons(631);
        inet_pton(AF_INET, address.c_str(), &in->sin_addr);
        made.socketAddresses.push_back(storage);
        made.addresses.push_back(address);
    }
    for (const auto& entry : txt) {
        // Each TXT entry is one length byte followed by its characters: "note=HP" becomes the byte
        // 7 and then those seven characters.
        made.txtData.push_back(static_cast<std::uint8_t>(entry.size()));
        made.txtData.insert(made.txtData.end(), entry.begin(), entry.end());
    }
    return made;
}

class AssistantControllerTest : public WithTestNetwork<> {
protected:
    void SetUp() override {
        // The base may skip or fail when the test network cannot run; returning early builds no Qt
        // objects in that case.
        WithTestNetwork<>::SetUp();
        if (HasFatalFailure() || IsSkipped()) {
            return;
        }
        // The network is entered before the controller exists, so its monitor browses inside the
        // test network from its first moment.
        enteredNetwork();
        qtTestApplication("AssistantControllerTest");
        // The window is the controller's Qt parent and deletes it, which is why the fixture keeps
        // only a raw pointer and TearDown resets just the window.
        window = std::make_unique<QMainWindow>();
        assistant = new AssistantController(window.get(), kResources);
        feedback = std::make_shared<RecordingFeedback>();
        assistant->setFeedbackDelegate(feedback);
    }
    void TearDown() override { window.reset(); }

    template <typename T>
    T* child(const char* name) const {
        // A missing object name is reported as a failure but does not stop the test; the caller
        // still receives the null.
        auto* found = assistant->findChild<T*>(name);
        EXPECT_NE(found, nullptr) << name;
        return found;
    }
    // Checkboxes and push buttons are both QAbstractButton; click() emits the same signals a
    // user's click does.
    void click(const char* name) const { child<QAbstractButton>(name)->click(); }
    // Calls the monitor callback directly and synchronously, so the tables already reflect the
    // record on the next line.
    void add(const std::string& key, const AirPrintStatus::NetService& netService) {
        assistant->airPrintServiceMonitorDidAddService(assistant->serviceMonitor(), key,
                                                       std::make_shared<const AirPrintStatus>(netService));
    }
    // Reads through the view's model, so rows come back in the order the view shows them.
    QVariant cell(QTableView* table, int row, int column, int role) const {
        return table->model()->data(table->model()->index(row, column), role);
    }
    std::vector<std::string> names(QTableView* table) const {
        std::vector<std::string> shown;
        for (int row = 0; row < table->model()->rowCount(); ++row) {
            // Column 1 holds the name; column 0 holds the light and column 2 the status text.
            shown.push_back(cell(table, row, 1, Qt::DisplayRole).toString().toStdString());
        }
        return shown;
    }

    std::unique_ptr<QMainWindow> window;
    AssistantController* assistant = nullptr;  // owned by the window
    std::shared_ptr<RecordingFeedback> feedback;
};

// With an empty problem text the two markers are separated by two blank lines, and every
// unanswered question reads its default.
const std::string kHeadNothingAnswered =
    "===========\nProblem:\n\n\n===========\n"
    "Printer visible to iDevices: Unknown (Printer visibility question not answered)\n"
    "iOS versions: None specified\n"
    "iDevices: None specified\n"
    "\n"
    "Bonjour printers in Environment:\n";

TEST_F(AssistantControllerTest, WithNothingAnsweredAndNoPrinterTheReportHasEveryLine) {
    EXPECT_TRUE(assistant->serviceMonitor().isBrowsing());  // from the moment it is loaded
    // Gives the monitor time to report anything present; both tables must still be empty.
    spinFor(1000);
    EXPECT_EQ(assistant->assistantTableView()->model()->rowCount(), 0);
    EXPECT_EQ(assistant->localPrinterTableView()->model()->rowCount(), 0);
    click("sendFeedbackButton");
    ASSERT_EQ(feedback->reports.size(), 1u);
    EXPECT_EQ(feedback->reports[0], kHeadNothingAnswered);
}

TEST_F(AssistantControllerTest, TheAnswersMakeTheirLines) {
    struct Case {
        std::vector<const char*> boxes;
        std::string visibility, versions, devices;
    };
    const std::vector<Case> cases = {
        {{"iOS6Checkbox", "iOS7Checkbox"},
         "Unknown (Printer visibility question not answered)",
         "iOS6 iOS7 ",
         "None specified"},
        {{"iOS4Checkbox", "iOS5Checkbox", "iOS6Checkbox", "iOS7Checkbox", "iPhoneCheckbox", "iPadCheckbox",
          "iPodTouchCheckbox"},
         "Unknown (Printer visibility question not answered)",
         "iOS4 iOS5 iOS6 iOS7 ",
         "iPhone iPad iPodTouch "},
        // The later answer of the exclusive pair wins, in either order.
        {{"notVisibleToDevicesCheckbox", "visibleToDevicesCheckbox", "iPadCheckbox"},
         "Yes (Printer is visibile to iOS Devices)",
         "None specified",
         "iPad "},
        {{"visibleToDevicesCheckbox", "notVisibleToDevicesCheckbox", "iPodTouchCheckbox"},
         "No (Printer is not visible to iOS Devices)",
         "None specified",
         "iPodTouch "},
    };
    for (const auto& c : cases) {
        // Every box is reset before each case, so answers never carry over from the previous case.
        for (auto* box : assistant->findChildren<QCheckBox*>()) {
            box->setChecked(false);
        }
        for (const char* box : c.boxes) {
            click(box);
        }
        click("sendFeedbackButton");
        // Each chosen answer is followed by a space, in the boxes' fixed order: iOS6 and iOS7 give
        // "iOS6 iOS7 ".
        EXPECT_EQ(feedback->reports.back(),
                  "===========\nProblem:\n\n\n===========\nPrinter visible to iDevices: " + c.visibility +
                      "\niOS versions: " + c.versions + "\niDevices: " + c.devices +
                      "\n\nBonjour printers in Environment:\n");
    }
    // Only one answer of the pair stays on.
    EXPECT_FALSE(child<QCheckBox>("visibleToDevicesCheckbox")->isChecked());
    // The last case clicked "not visible" second, so it alone stays on.
    EXPECT_TRUE(child<QCheckBox>("notVisibleToDevicesCheckbox")->isChecked());
}

// Printers published in the test network, some with TXT keys without values, one behind the cloud
// marker: the report lists each printer's paragraph in key order, byte for byte.
TEST_F(AssistantControllerTest, TheReportDescribesEveryPrinterSeen) {
    // Keys without a value ("URF", "Duplex", "Color") are left out of the report, while "qtotal="
    // with its empty value is kept.
    Publisher alpha(net, "Alpha", 7001, {"URF", "note=Shared", "Duplex"});
    Publisher beta(net, "beta", 7002, {"pdl=application/pdf", "Color", "qtotal="});
    Publisher cloud(net, kCloud + "Cloud", 7003, {"URF=W8", "note=tavrin 5.5.0 @ vm"});
    ASSERT_TRUE(alpha.started() && beta.started() && cloud.started());
    // Waits until the monitor has resolved all three publications.
    ASSERT_TRUE(spinUntil([&] { return assistant->allPrinters().size() == 3; }, kSpinLimitMs));
    // The text goes into the report as typed, line breaks and "&" included.
    child<QPlainTextEdit>("problemDescription")->setPlainText("Nothing prints.\nNot even a page & more");
    click("iPhoneCheckbox");
    click("sendFeedbackButton");
    ASSERT_EQ(feedback->reports.size(), 1u);
    // Every printer resolved on the loopback carries this computer's own addresses in its status
    // line.
    const std::string host = "Local (Host addresses: " + kHost + ")";
    // Paragraphs follow key byte order: the marked printer's key is "Cloud", and 'C' sorts before
    // 'b', so it falls between Alpha and beta.
    EXPECT_EQ(feedback->reports[0],
              "===========\nProblem:\nNothing prints.\nNot even a page & more\n\n===========\n"
              "Printer visible to iDevices: Unknown (Printer visibility question not answered)\n"
              "iOS versions: None specified\n"
              "iDevices: iPhone \n"
              "\n"
              "Bonjour printers in Environment:\n"
              "Printer name: Alpha\nIP Address(es): 127.0.0.1:7001 \nPrinter Status: " +
                  host +
                  "\nTXT Record:\n    note=Shared\n\n"
                  "Printer name: " +
                  kCloud + "Cloud\nIP Address(es): 127.0.0.1:7003 \nPrinter Status: " + host +
                  "\nTXT Record:\n    URF=W8\n    note=tavrin 5.5.0 @ vm\n\n"
                  "Printer name: beta\nIP Address(es): 127.0.0.1:7002 \nPrinter Status: " +
                  host + "\nTXT Record:\n    pdl=application/pdf\n    qtotal=\n\n");
    // The report is built and sent without ever displaying the sheet.
    EXPECT_TRUE(assistant->isHidden());  // sending needs no open sheet and opens none
    // Local and unmarked: Alpha and beta; the marked one is not among this computer's printers.
    EXPECT_EQ(names(assistant->localPrinterTableView()), (std::vector<std::string>{"Alpha", "beta"}));

    beta.withdraw();  // a printer that vanishes leaves both tables at once
    ASSERT_TRUE(spinUntil([&] { return assistant->allPrinters().size() == 2; }, kSpinLimitMs));
    // The marked printer is listed under its name without the marker.
    EXPECT_EQ(names(assistant->assistantTableView()), (std::vector<std::string>{"Alpha", "Cloud"}));
    EXPECT_EQ(names(assistant->localPrinterTableView()), (std::vector<std::string>{"Alpha"}));
}

TEST_F(AssistantControllerTest, TablesSortByAdvertisedNameAndShowLightsAndStatus) {
    add("zeta", service("zeta", "127.0.0.1", {"URF=W8"}));
    add("Remote Laser", service("Remote Laser", "192.0.2.7", {"URF=W8", "note=HP"}));
    add("Cloud", service(kCloud + "Cloud", "192.0.2.8", {"URF=W8"}));
    add("Mac Queue", service("Mac Queue", "127.0.0.1", {"URF", "note=Tavrin here"}));
    add("Inkjet", service("Inkjet", "192.0.2.9", {"pdl=application/pdf"}));
    add("Bare", service("Bare", "", {"pdl=x"}));  // nothing resolved: local

    QTableView* all = assistant->assistantTableView();
    // Capitals before small letters; the marker sorts after every letter but is not shown.
    EXPECT_EQ(names(all),
              (std::vector<std::string>{"Bare", "Inkjet", "Mac Queue", "Remote Laser", "zeta", "Cloud"}));
    // One pair per row in table order: Inkjet, at a remote address and without a URF key, is
    // "Remote non-AirPrint printer" with the red light.
    const std::vector<std::pair<std::string, std::string>> statusAndLight = {
        {"Local AirPrint printer", "green"}, {"Remote non-AirPrint printer", "red"},
        {"Local AirPrint printer", "green"}, {"Remote AirPrint printer", "green"},
        {"Local AirPrint printer", "green"}, {"Remote AirPrint printer", "green"},
    };
    for (int row = 0; row < 6; ++row) {
        SCOPED_TRACE(row);
        EXPECT_EQ(cell(all, row, 2, Qt::DisplayRole).toString().toStdString(), statusAndLight[row].first);
        const QVariant value = cell(all, row, 0, Qt::DecorationRole);
        ASSERT_TRUE(value.isValid());
        // The pixmap is turned into an image so single pixels can be read and compared.
        const auto light = value.value<QPixmap>().toImage();
        const QImage expected(QString::fromStdString(kResources + "/" + statusAndLight[row].second + ".png"));
        // The opaque middle of the light tells the two files apart (edges are blended with alpha).
        EXPECT_EQ(light.size(), expected.size());
        EXPECT_EQ(light.pixelColor(8, 8), expected.pixelColor(8, 8));
    }
    // Mac Queue is local but has a note, and is therefore marked; only Bare and zeta qualify.
    EXPECT_EQ(names(assistant->localPrinterTableView()), (std::vector<std::string>{"Bare", "zeta"}));

    // A later record that no longer qualifies leaves the local entry; a removal takes it out of both.
    add("zeta", service("zeta", "192.0.2.10", {"URF=W8"}));
    EXPECT_EQ(names(assistant->localPrinterTableView()), (std::vector<std::string>{"Bare", "zeta"}));
    // A removal may come without a record; the key alone takes the entry out of both tables.
    assistant->airPrintServiceMonitorDidRemoveService(assistant->serviceMonitor(), "zeta", nullptr);
    EXPECT_EQ(names(assistant->localPrinterTableView()), (std::vector<std::string>{"Bare"}));
    // The five other printers remain in the full table.
    EXPECT_EQ(all->model()->rowCount(), 5);
    // A table the controller does not own has no printer list.
    EXPECT_EQ(assistant->printersForTable(nullptr), nullptr);
}

// A name from the network is shown as one plain line, in its stored order: a direction override is
// dropped, a tab is a space.
TEST_F(AssistantControllerTest, AdvertisedNamesShowAsPlainText) {
    // A right-to-left override and a tab, as any name from the network may contain.
    add("spoof", service("\u202Efdp.exe\tcopy", "192.0.2.7", {"URF=W8"}));
    EXPECT_EQ(names(assistant->assistantTableView()), (std::vector<std::string>{"fdp.exe copy"}));
}

TEST_F(AssistantControllerTest, AMissingLightLeavesTheCellEmpty) {
    // A resource path with no images: every light fails to load, while rows are still built.
    auto* bare = new AssistantController(window.get(), "/nonexistent");
    bare->airPrintServiceMonitorDidAddService(
        bare->serviceMonitor(), "P", std::make_shared<const AirPrintStatus>(service("P", "", {"URF"})));
    EXPECT_FALSE(cell(bare->assistantTableView(), 0, 0, Qt::DecorationRole).isValid());
    // The name column is unaffected by the missing image.
    EXPECT_EQ(cell(bare->assistantTableView(), 0, 1, Qt::DisplayRole).toString(), "P");
}

TEST_F(AssistantControllerTest, PageButtonsFollowThePageAndBothEndsClose) {
    // The main window must be shown for the sheet to become visible.
    window->show();
    auto* next = child<QPushButton>("nextPageButton");
    auto* previous = child<QPushButton>("previousPageButton");
    auto* send = child<QPushButton>("sendFeedbackButton");
    const auto expectPage = [&](int index, const char* previousTitle, const char* nextTitle, bool sendShown) {
        EXPECT_EQ(assistant->queryIndex(), index);
        EXPECT_EQ(previous->text(), previousTitle);
        EXPECT_EQ(next->text(), nextTitle);
        EXPECT_TRUE(next->isEnabled());
        EXPECT_EQ(!send->isHidden(), sendShown);
        // The default button (Return) goes on, and on the last page sends the report.
        EXPECT_EQ(next->isDefault(), !sendShown);
        EXPECT_EQ(send->isDefault(), sendShown);
    };

    // Opens as a window-modal sheet on page 0.
    assistant->displayAssistant();
    EXPECT_TRUE(assistant->isVisible());
    EXPECT_EQ(assistant->windowModality(), Qt::WindowModal);
    expectPage(0, "Cancel", "Next", false);
    click("iOS7Checkbox");
    // Page 1 is the last page: the buttons read Previous and Done, and the send button appears.
    next->click();
    expectPage(1, "Previous", "Done", true);
    child<QPlainTextEdit>("problemDescription")->setPlainText("kept");
    previous->click();
    expectPage(0, "Cancel", "Next", false);
    // On page 0 the previous button reads Cancel and closes the sheet.
    previous->click();  // Cancel
    EXPECT_FALSE(assistant->isVisible());

    // Opening again starts at page 1 with the answers and the text in place.
    assistant->displayAssistant();
    expectPage(0, "Cancel", "Next", false);
    EXPECT_TRUE(child<QCheckBox>("iOS7Checkbox")->isChecked());
    next->click();
    EXPECT_EQ(child<QPlainTextEdit>("problemDescription")->toPlainText(), "kept");
    // Sending leaves the sheet open; only Done and Cancel close it.
    send->click();  // the sheet stays open
    EXPECT_TRUE(assistant->isVisible());
    next->click();  // Done: closes without sending
    EXPECT_FALSE(assistant->isVisible());
    // Done sends nothing, so only the explicit send is counted.
    EXPECT_EQ(feedback->reports.size(), 1u);
}

TEST_F(AssistantControllerTest, WithoutAMainWindowOpeningShowsNothing) {
    // Without a parent window, displayAssistant has nothing to attach the sheet to.
    AssistantController orphan(nullptr, kResources);
    orphan.displayAssistant();
    EXPECT_FALSE(orphan.isVisible());
    orphan.setFeedbackDelegate(nullptr);
    // With a null feedback delegate the report is dropped quietly.
    orphan.sendFeedbackPressed();  // goes nowhere, and nothing is shown
    EXPECT_FALSE(orphan.isVisible());
}

// The window's delegate, as far as the assistant's mail needs it.
class MailingDelegate : public TavrinConfigurationControllerDelegate {
public:
    void configurationWindowClosed() override {}
    bool isServiceRunning() override { return false; }
    void checkForNewVersion() override {}
    void stopService() override {}
    void startService() override {}
    void setStaticTCPPortEnabled(bool) override {}
    void setStatusBarEnabled(bool) override {}
    void setVersionCheckEnabled(bool) override {}
    void setComputerNameHidden(bool) override {}
    void addPrinterWithName(const std::string&, const std::string&, bool) override {}
    bool isPrinterInList(const std::string&) override { return false; }
    std::vector<std::string> printerNames() override { return {}; }
    std::shared_ptr<PrinterConfig> getPrinterConfigByName(const std::string&) override { return nullptr; }
    void removePrinterWithName(const std::string&, bool) override {}
    // The one call the assistant makes; every other member is a no-op that satisfies the
    // interface.
    void sendFeedbackByMail(const std::string& text) override { mails.push_back(text); }
    std::vector<std::string> mails;
};

TEST_F(AssistantControllerTest, TheReportIsMailedThroughTheWindowsDelegate) {
    TempRoot root;  // the window observes the settings stores: the defaults, below a private root
    TavrinConfigurationController configurationWindow(
        TavrinPreferences::createWithPath(root.path(TavrinPreferences::kSystemPath)),
        UserPreferences::create());
    // The configuration window is the sheet's parent and deletes it.
    auto* sheet = new AssistantController(&configurationWindow, kResources);
    // The sender forwards each report to whatever delegate the window holds at the moment of
    // sending.
    sheet->setFeedbackDelegate(std::make_shared<AssistantFeedbackSender>(configurationWindow));
    // Sending before any delegate is set must neither fail nor queue the report for later.
    sheet->sendFeedbackPressed();  // no window delegate yet: the report goes nowhere
    MailingDelegate delegate;
    configurationWindow.setDelegate(&delegate);
    sheet->findChild<QCheckBox*>("iPadCheckbox")->click();
    sheet->sendFeedbackPressed();
    ASSERT_EQ(delegate.mails.size(), 1u);
    // The mailed text is exactly the report the sheet builds.
    EXPECT_EQ(delegate.mails[0], sheet->problemReport());
    EXPECT_NE(delegate.mails[0].find("iDevices: iPad \n"), std::string::npos);
}

// The configuration window's "Troubleshoot..." button opens its assistant as a sheet, at page 1; the
// assistant, made with the window, has browsed since.
TEST_F(AssistantControllerTest, TheConfigurationWindowsTroubleshootButtonOpensTheAssistant) {
    TempRoot root;  // the window observes the settings stores: the defaults, below a private root
    TavrinConfigurationController configurationWindow(
        TavrinPreferences::createWithPath(root.path(TavrinPreferences::kSystemPath)),
        UserPreferences::create());
    MailingDelegate delegate;
    configurationWindow.setDelegate(&delegate);
    configurationWindow.show();
    // The window builds its assistant itself, so the test reaches it through the window.
    AssistantController* sheet = configurationWindow.assistant();
    ASSERT_NE(sheet, nullptr);
    // Browsing has been running since the window was built, before the sheet is ever opened.
    EXPECT_TRUE(sheet->serviceMonitor().isBrowsing());
    EXPECT_FALSE(sheet->isVisible());
    auto* button = configurationWindow.findChild<QPushButton*>("troubleshootButton");
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->text(), QStringLiteral("&Troubleshoot\u2026"));
    button->click();
    EXPECT_TRUE(sheet->isVisible());
    // The sheet is parented to the configuration window and blocks only that window.
    EXPECT_EQ(sheet->parentWidget(), &configurationWindow);
    EXPECT_EQ(sheet->windowModality(), Qt::WindowModal);
    EXPECT_EQ(sheet->queryIndex(), 0);
    sheet->sendFeedbackPressed();
    ASSERT_EQ(delegate.mails.size(), 1u);
    EXPECT_EQ(delegate.mails[0], sheet->problemReport());
    // The sheet is on page 0, where the previous button acts as Cancel.
    sheet->findChild<QPushButton*>("previousPageButton")->click();  // Cancel
    EXPECT_FALSE(sheet->isVisible());
}

}  // namespace
}  // namespace tavrin::test
