#pragma once

#include <QDialog>
#include <QVariant>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tavrinPro/AirPrintServiceMonitor.h"
#include "tavrinPro/AssistantControllerFeedbackDelegate.h"

class QTableView;

namespace Ui {
class AssistantController;
}  // namespace Ui

class QLabel;

namespace tavrin {

class AssistantPrinterTableModel;
class AvahiAvailability;

/// The troubleshooting assistant: a window-modal two-page sheet over the configuration window that
/// asks which iOS versions and devices are in use and whether the devices see the printer, lists the
/// IPP printers this computer sees on the network with a green or red light each, takes a description
/// of the problem and hands a plain-text problem report to its feedback delegate.
///
/// Its monitor browses from construction until the assistant is destroyed, so the lists are filled
/// before the sheet opens; answers, text and lists survive closing. Main thread only.
class AssistantController : public QDialog, public AirPrintServiceMonitorDelegate {
    Q_OBJECT

public:
    static constexpr const char* statusImageColumn = "statusImage";
    static constexpr const char* printerNameColumn = "printerName";
    static constexpr const char* statusColumn = "status";

    using Printers = std::map<std::string, std::shared_ptr<const AirPrintStatus>>;

    /// `mainWindow` is the window the sheet opens over (without one, opening shows nothing);
    /// `resourcesPath` the folder holding "green.png" and "red.png" (the bundle's Contents/Resources).
    AssistantController(QWidget* mainWindow, std::string resourcesPath);
    ~AssistantController() override;

    /// The receiver of the problem report (owned); without one, the report goes nowhere.
    void setFeedbackDelegate(std::shared_ptr<AssistantControllerFeedbackDelegate> delegate) {
        feedbackDelegate_ = std::move(delegate);
    }
    const std::shared_ptr<AssistantControllerFeedbackDelegate>& feedbackDelegate() const {
        return feedbackDelegate_;
    }

    /// Shows page 1 and opens the sheet.
    void displayAssistant();
    /// Closes the sheet.
    void dismissAssistant();
    /// Shows the current page and sets the buttons for it: page 1 "Cancel" and "Next" without the send
    /// button, page 2 "Previous" and "Done" with it.
    void updateAssistantUIElements();

    /// The problem report, as sending builds it.
    std::string problemReport() const;
    /// "iOS4 iOS5 iOS6 iOS7 " for the boxes that are on (each with its blank), or "None specified".
    std::string formattediOSVersions() const;
    /// "iPhone iPad iPodTouch " in the same way, or "None specified".
    std::string formattediDevices() const;
    /// The answer to whether the devices see the printer, "Unknown (...)" when neither box is on.
    std::string formattedPrinterVisibleToDevices() const;

    // Table data source, for both tables (the models ask on every call).
    int numberOfRowsInTableView(const QTableView* table) const;
    QVariant objectValueForTableColumn(const QTableView* table, const QString& identifier, int row) const;
    /// The printers a table shows: all of them, this computer's unmarked ones, or none.
    const Printers* printersForTable(const QTableView* table) const;
    /// The record at `row` when the printers are ordered by their names as advertised (a plain byte
    /// comparison, sorted anew on every call).
    static std::shared_ptr<const AirPrintStatus> objectInDictionary(const Printers& printers, int row);

    const Printers& allPrinters() const { return allPrinters_; }
    const Printers& localPrinters() const { return localPrinters_; }
    AirPrintServiceMonitor& serviceMonitor() { return *serviceMonitor_; }
    int queryIndex() const { return queryIndex_; }

    // The sheet's widgets, for the configuration window and tests.
    QTableView* assistantTableView() const;
    QTableView* localPrinterTableView() const;

public slots:
    void nextPagePressed();
    void previousPagePressed();
    void printerVisibleToDevicePressed();
    void printerNotVisibleToDevicePressed();
    void sendFeedbackPressed();

    // Monitor reports: an added printer joins all printers, and this computer's printers when it is
    // local and unmarked (an entry there stays when a later record no longer qualifies); a removed one
    // leaves both. Both tables reload.
    void airPrintServiceMonitorDidAddService(AirPrintServiceMonitor& monitor, const std::string& key,
                                             std::shared_ptr<const AirPrintStatus> status) override;
    void airPrintServiceMonitorDidRemoveService(AirPrintServiceMonitor& monitor, const std::string& key,
                                                std::shared_ptr<const AirPrintStatus> status) override;

public:
    /// The note under each printer list that says why it is empty while avahi-daemon cannot be
    /// reached (hidden otherwise).
    static constexpr const char* kBrowsingImpossibleNote =
        "No printers can be listed: avahi-daemon, which finds printers on the network, cannot be reached.";
    QLabel* networkBrowseNote() const { return networkBrowseNote_; }
    QLabel* localBrowseNote() const { return localBrowseNote_; }

private:
    void reloadTables();
    void updateBrowseNotes();

    std::unique_ptr<Ui::AssistantController> ui_;
    QWidget* mainWindow_;
    std::string resourcesPath_;
    AssistantPrinterTableModel* allModel_ = nullptr;
    AssistantPrinterTableModel* localModel_ = nullptr;
    AvahiAvailability* avahi_ = nullptr;
    QLabel* networkBrowseNote_ = nullptr;
    QLabel* localBrowseNote_ = nullptr;
    Printers allPrinters_;
    Printers localPrinters_;
    std::unique_ptr<AirPrintServiceMonitor> serviceMonitor_;
    std::shared_ptr<AssistantControllerFeedbackDelegate> feedbackDelegate_;
    std::vector<QWidget*> queryViews_;
    int queryIndex_ = 0;
};

}  // namespace tavrin
