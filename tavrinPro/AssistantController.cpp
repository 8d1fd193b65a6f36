/*
 * Runs the two-page troubleshooting dialog and feeds its two printer tables. Each table's model
 * asks the controller for rows and cells and passes its own view. printersForTable() uses that
 * view to pick allPrinters_ or localPrinters_. The monitor's add and remove reports update those
 * maps and reload both models, and the browse notes follow Avahi's reachability. queryIndex_
 * indexes queryViews_ to pick the visible page and the button set. problemReport() joins the
 * answers with every known printer's description.
 */
#include "tavrinPro/AssistantController.h"

#include <QBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPixmap>
#include <QTableView>
#include <algorithm>

#include "tavrinPro/AssistantPrinterTableModel.h"
#include "tavrinPro/AvahiAvailability.h"
#include "ui_AssistantController.h"

namespace tavrin {

AssistantController::AssistantController(QWidget* mainWindow, std::string resourcesPath)
    : QDialog(mainWindow),
      ui_(std::make_unique<Ui::AssistantController>()),
      mainWindow_(mainWindow),
      resourcesPath_(std::move(resourcesPath)) {
    ui_->setupUi(this);
    setWindowModality(Qt::WindowModal);

    const QStringList identifiers = {statusImageColumn, printerNameColumn, statusColumn};
    const QStringList titles = {QString(), tr("Printer"), tr("Status")};
    // Both models share the same columns; what each shows depends only on the table view it is
    // paired with below.
    allModel_ = new AssistantPrinterTableModel(*this, identifiers, titles, this);
    localModel_ = new AssistantPrinterTableModel(*this, identifiers, titles, this);
    for (auto [model, table] : {std::pair{allModel_, ui_->assistantTableView},
                                std::pair{localModel_, ui_->localPrinterTableView}}) {
        // The model hands this view back to the controller on each query, and printersForTable()
        // compares that pointer to choose the printer map.
        model->setTableView(table);
        table->setModel(model);
        table->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Fixed);
        // Column 0 holds the light at a fixed 28 px; the name column takes the spare width and the
        // status column fits its text.
        table->horizontalHeader()->resizeSection(0, 28);
        table->horizontalHeader()->setSectionResizeMode(1, QHeaderView::Stretch);
        table->horizontalHeader()->setSectionResizeMode(2, QHeaderView::ResizeToContents);
        table->verticalHeader()->setDefaultSectionSize(24);
        table->setFocusPolicy(Qt::NoFocus);  // a selection has no effect: no focus frame on a cell
    }
    // Under each list, why it is empty while printers cannot be looked for.
    auto makeNote = [this](QBoxLayout* layout, QTableView* table, const char* name) {
        auto* note = new QLabel(QString::fromUtf8(kBrowsingImpossibleNote), this);
        note->setObjectName(QLatin1String(name));
        note->setTextFormat(Qt::PlainText);
        note->setWordWrap(true);
        note->setForegroundRole(QPalette::PlaceholderText);
        note->hide();
        // Placed directly below its table and hidden until updateBrowseNotes() decides otherwise.
        layout->insertWidget(layout->indexOf(table) + 1, note);
        return note;
    };
    networkBrowseNote_ = makeNote(ui_->remotePrinterLayout, ui_->assistantTableView, "networkBrowseNote");
    localBrowseNote_ = makeNote(ui_->iOSDeviceInfoLayout, ui_->localPrinterTableView, "localBrowseNote");
    avahi_ = new AvahiAvailability(this);
    // Notes also update on every table reload; this connection covers reachability changes when no
    // printer report arrives.
    connect(avahi_, &AvahiAvailability::changed, this, &AssistantController::updateBrowseNotes);
    ui_->remotePrinterLayout->setStretchFactor(ui_->assistantTableView, 3);
    ui_->remotePrinterLayout->setStretchFactor(ui_->problemDescription, 2);

    connect(ui_->nextPageButton, &QPushButton::clicked, this, &AssistantController::nextPagePressed);
    connect(ui_->previousPageButton, &QPushButton::clicked, this, &AssistantController::previousPagePressed);
    connect(ui_->sendFeedbackButton, &QPushButton::clicked, this, &AssistantController::sendFeedbackPressed);
    connect(ui_->visibleToDevicesCheckbox, &QCheckBox::clicked, this,
            &AssistantController::printerVisibleToDevicePressed);
    connect(ui_->notVisibleToDevicesCheckbox, &QCheckBox::clicked, this,
            &AssistantController::printerNotVisibleToDevicePressed);

    // Loading, in order: the empty lists, the monitor with the assistant as its delegate, the pages,
    // page 1, browsing, the table.
    serviceMonitor_ = std::make_unique<AirPrintServiceMonitor>("_ipp._tcp.");
    serviceMonitor_->setDelegate(this);
    // Must be filled before updateAssistantUIElements(), which indexes it with at() and would
    // throw on an empty vector.
    queryViews_ = {ui_->iOSDeviceInfoView, ui_->remotePrinterView};
    queryIndex_ = 0;
    updateAssistantUIElements();
    serviceMonitor_->start();
    allModel_->reloadData();
    updateBrowseNotes();
}

AssistantController::~AssistantController() {
    // Cleared first, so that nothing the monitor reports while it is destroyed with the members
    // reaches this object, whose destructor body has already run.
    serviceMonitor_->setDelegate(nullptr);
}

QTableView* AssistantController::assistantTableView() const {
    return ui_->assistantTableView;
}

QTableView* AssistantController::localPrinterTableView() const {
    return ui_->localPrinterTableView;
}

void AssistantController::displayAssistant() {
    queryIndex_ = 0;
    updateAssistantUIElements();
    // Without a main window the page is still reset, but nothing is shown.
    if (!mainWindow_) {
        return;
    }
    // Opens window-modal and returns at once; the sheet stays responsive to monitor reports.
    open();
}

void AssistantController::dismissAssistant() {
    hide();
}

void AssistantController::updateAssistantUIElements() {
    // With two pages, index 1 is the last: "Done", "Previous" and a visible send button; index 0
    // gives "Cancel" and "Next".
    const int pages = static_cast<int>(queryViews_.size());
    ui_->boxView->setCurrentWidget(queryViews_.at(static_cast<std::size_t>(queryIndex_)));
    ui_->nextPageButton->setEnabled(true);
    ui_->nextPageButton->setText(queryIndex_ == pages - 1 ? tr("Done") : tr("Next"));
    ui_->previousPageButton->setText(queryIndex_ > 0 ? tr("Previous") : tr("Cancel"));
    ui_->sendFeedbackButton->setHidden(queryIndex_ < pages - 1);
    // Return on the last page sends the report, rather than closing the assistant with it unsent.
    const bool last = queryIndex_ == pages - 1;
    ui_->nextPageButton->setDefault(!last);
    ui_->sendFeedbackButton->setDefault(last);
}

void AssistantController::nextPagePressed() {
    // "Done" dismisses without resetting queryIndex_; displayAssistant() resets it to page 1 on
    // the next opening.
    if (queryIndex_ == static_cast<int>(queryViews_.size()) - 1) {
        dismissAssistant();
        return;
    }
    ++queryIndex_;
    updateAssistantUIElements();
}

void AssistantController::previousPagePressed() {
    // "Cancel" on page 1 only hides the sheet.
    if (queryIndex_ == 0) {
        dismissAssistant();
        return;
    }
    --queryIndex_;
    updateAssistantUIElements();
}

void AssistantController::printerVisibleToDevicePressed() {
    // The two boxes act as an either-or pair. Clicking the checked one unchecks it, so both may be
    // off, which the report shows as "Unknown".
    ui_->notVisibleToDevicesCheckbox->setChecked(false);
}

void AssistantController::printerNotVisibleToDevicePressed() {
    ui_->visibleToDevicesCheckbox->setChecked(false);
}

void AssistantController::sendFeedbackPressed() {
    const std::string report = problemReport();
    // Without a delegate the report is built and discarded.
    if (feedbackDelegate_) {
        feedbackDelegate_->sendFeedback(report);
    }
}

std::string AssistantController::formattediOSVersions() const {
    // Each checked box adds its word and a trailing blank: iOS5 and iOS7 on give "iOS5 iOS7 ".
    const std::string text = std::string(ui_->iOS4Checkbox->isChecked() ? "iOS4 " : "") +
                             (ui_->iOS5Checkbox->isChecked() ? "iOS5 " : "") +
                             (ui_->iOS6Checkbox->isChecked() ? "iOS6 " : "") +
                             (ui_->iOS7Checkbox->isChecked() ? "iOS7 " : "");
    return text.empty() ? "None specified" : text;
}

std::string AssistantController::formattediDevices() const {
    const std::string text = std::string(ui_->iPhoneCheckbox->isChecked() ? "iPhone " : "") +
                             (ui_->iPadCheckbox->isChecked() ? "iPad " : "") +
                             (ui_->iPodTouchCheckbox->isChecked() ? "iPodTouch " : "");
    return text.empty() ? "None specified" : text;
}

std::string AssistantController::formattedPrinterVisibleToDevices() const {
    // The click slots keep both boxes from being on together, so this test and the next cover
    // every case.
    if (!ui_->visibleToDevicesCheckbox->isChecked() && !ui_->notVisibleToDevicesCheckbox->isChecked()) {
        return "Unknown (Printer visibility question not answered)";
    }
    if (ui_->visibleToDevicesCheckbox->isChecked()) {
        return "Yes (Printer is visibile to iOS Devices)";
    }
    return "No (Printer is not visible to iOS Devices)";
}

std::string AssistantController::problemReport() const {
    std::string report = "===========\nProblem:\n";
    report += ui_->problemDescription->toPlainText().toStdString();
    report += "\n\n===========\nPrinter visible to iDevices: " + formattedPrinterVisibleToDevices() + "\n";
    report += "iOS versions: " + formattediOSVersions() + "\n";
    report += "iDevices: " + formattediDevices() + "\n";
    report += "\n";
    report += "Bonjour printers in Environment:\n";
    // Printers are listed in map key order (names without the marker), not in the tables' order.
    for (const auto& [key, status] : allPrinters_) {
        report += status->description() + "\n";
    }
    return report;
}

const AssistantController::Printers* AssistantController::printersForTable(const QTableView* table) const {
    // A null or unknown table yields no map, which callers turn into zero rows or an empty value.
    if (table && table == ui_->assistantTableView) {
        return &allPrinters_;
    }
    if (table && table == ui_->localPrinterTableView) {
        return &localPrinters_;
    }
    return nullptr;
}

int AssistantController::numberOfRowsInTableView(const QTableView* table) const {
    const Printers* printers = printersForTable(table);
    return printers ? static_cast<int>(printers->size()) : 0;
}

std::shared_ptr<const AirPrintStatus> AssistantController::objectInDictionary(const Printers& printers,
                                                                              int row) {
    // The records are copied and sorted again on every cell query. Stable sorting keeps key order
    // among equal names.
    std::vector<std::shared_ptr<const AirPrintStatus>> records;
    records.reserve(printers.size());
    for (const auto& [key, status] : printers) {
        records.push_back(status);
    }
    // std::string compares bytes as unsigned values: no case folding, no locale.
    std::stable_sort(records.begin(), records.end(),
                     [](const auto& a, const auto& b) { return a->name() < b->name(); });
    // An out-of-range row, for example after a removal and before the reload, yields null and an
    // empty cell.
    if (row < 0 || static_cast<std::size_t>(row) >= records.size()) {
        return nullptr;
    }
    return records[static_cast<std::size_t>(row)];
}

QVariant AssistantController::objectValueForTableColumn(const QTableView* table, const QString& identifier,
                                                        int row) const {
    const Printers* printers = printersForTable(table);
    if (!printers) {
        return {};
    }
    const auto status = objectInDictionary(*printers, row);
    if (!status) {
        return {};
    }
    if (identifier == printerNameColumn) {
        // The column shows the name without the marker, while the row order uses the advertised
        // name with it.
        return QString::fromStdString(AirPrintServiceMonitor::removeCloudPrefix(status->name()));
    }
    if (identifier == statusColumn) {
        return QString::fromStdString(status->status());
    }
    if (identifier == statusImageColumn) {
        // A remote printer without "URF" is red; any local printer, or a remote one with "URF", is
        // green.
        const bool green = status->isLocalPrinter() || status->isAirPrintEnabled();
        // Read from the file each time; a missing file leaves the light empty.
        const QPixmap light(QString::fromStdString(resourcesPath_ + (green ? "/green.png" : "/red.png")));
        return light.isNull() ? QVariant() : QVariant(light);
    }
    return {};
}

void AssistantController::airPrintServiceMonitorDidAddService(AirPrintServiceMonitor&, const std::string& key,
                                                              std::shared_ptr<const AirPrintStatus> status) {
    // A later resolution under the same key replaces the earlier record.
    allPrinters_[key] = status;
    if (status->isLocalPrinter() && !status->isOrvelEnabled()) {
        localPrinters_[key] = status;
    }
    reloadTables();
}

void AssistantController::airPrintServiceMonitorDidRemoveService(AirPrintServiceMonitor&,
                                                                 const std::string& key,
                                                                 std::shared_ptr<const AirPrintStatus>) {
    // Erasing an absent key does nothing, so removing a printer that never reached localPrinters_
    // is harmless.
    allPrinters_.erase(key);
    localPrinters_.erase(key);
    reloadTables();
}

void AssistantController::reloadTables() {
    allModel_->reloadData();
    localModel_->reloadData();
    updateBrowseNotes();
}

void AssistantController::updateBrowseNotes() {
    // A note shows only while the daemon is unreachable and its list is empty; printers already
    // listed stay without a note.
    const bool browsing = avahi_->isReachable();
    networkBrowseNote_->setVisible(!browsing && allPrinters_.empty());
    localBrowseNote_->setVisible(!browsing && localPrinters_.empty());
}

}  // namespace tavrin
