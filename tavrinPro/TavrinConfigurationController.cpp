/*
 * Runs the printer-sharing configuration window: a sharing switch with status light, settings
 * check boxes, a table of printers, menus that add virtual printers, and actions to rename, copy,
 * configure or remove a printer. User actions go to TavrinConfigurationControllerDelegate or, for
 * catalogue changes, to a PrinterCatalogueEditor built on that delegate. The display is then
 * rebuilt from the delegate and the two preference stores by updateDisplayState and reloadTable.
 * PrinterTableModel holds the printer names and reads each record through a lambda on delegate_.
 * While a context menu runs, clickedRow_ and clickedName_ decide which printer its actions use.
 * Between configureSelectedPrinter and pageLayoutDidEnd, configuredPrinterName_, pageSetupInfo_
 * and pageSetupPrinter_ carry the open print-settings sheet's state.
 */
#include "tavrinPro/TavrinConfigurationController.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPageSetupDialog>
#include <QPrinter>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>
#include <QUrl>
#include <algorithm>

#include "common/Log.h"
#include "common/Paths.h"
#include "common/PrintInfo.h"
#include "common/PrinterConfig.h"
#include "common/SystemVersion.h"
#include "common/TavrinPreferences.h"
#include "common/TavrinPreferencesObserver.h"
#include "common/UserPreferences.h"
#include "common/UserPreferencesObserver.h"
#include "platform/apps/DesktopApplications.h"
#include "platform/bundle/Bundle.h"
#include "platform/text/DisplayText.h"
#include "tavrinPro/Alerts.h"
#include "tavrinPro/AssistantController.h"
#include "tavrinPro/AssistantFeedbackSender.h"
#include "tavrinPro/AvahiAvailability.h"
#include "tavrinPro/LinkLabel.h"
#include "tavrinPro/PageSetupMapping.h"
#include "tavrinPro/PageSetupSheet.h"
#include "tavrinPro/PrinterCatalogueEditor.h"
#include "tavrinPro/PrinterTableModel.h"
#include "tavrinPro/RenamePrinterSheet.h"
#include "tavrinPro/RowItemDelegate.h"
#include "tavrinPro/SettingsReport.h"
#include "tavrinPro/TavrinConfigurationControllerDelegate.h"
#include "ui_TavrinConfigurationController.h"

namespace tavrin {

// Each shown text is paired with the address it opens; setUpLinks passes both to LinkLabel for the
// two about links.
const char* const TavrinConfigurationController::kMakerSiteText = "www.lumabrook.com";
const char* const TavrinConfigurationController::kMakerSiteURL = "https://www.lumabrook.com/";
const char* const TavrinConfigurationController::kProductPageText = "www.lumabrook.com/tavrinpro";
const char* const TavrinConfigurationController::kProductPageURL = "https://www.lumabrook.com/tavrinpro/";
// Shown under the status only while sharing is on and AvahiAvailability reports the daemon
// unreachable; updateAdvertisingLine decides.
const char* const TavrinConfigurationController::kNotAdvertisedText =
    "Printers are served but not advertised while avahi-daemon cannot be reached.";
// helpButton appends the application's version text to this address, or nothing when there is no
// version.
const char* const TavrinConfigurationController::kHelpPageURL = "https://www.lumabrook.com/tavrinpro/help/";

namespace {

// Each text is both the add menu's title and the catalogue name the added printer gets. That lets
// showOnMyMacSelection find an earlier entry by this same name.
constexpr const char* kOpenOnMyMac = "Open on my Mac";
constexpr const char* kMailAsPdf = "Mail as PDF";
constexpr const char* kAddToITunes = "Add to iTunes as PDF";

QString qs(const std::string& text) {
    return QString::fromStdString(text);
}

// Builds an information sheet titled Warning over parent; the callers show it with open(), so it
// does not block.
QMessageBox* makeWarningSheet(QWidget* parent, const QString& informativeText) {
    return Alerts::sheet(parent, QMessageBox::Information, QStringLiteral("Warning"), informativeText);
}

// Gives the switch button's accessible description, so a screen reader hears the sharing state.
QString checkStateWord(bool on) {
    return on ? QStringLiteral("on") : QStringLiteral("off");
}

}  // namespace

/// Hears the settings stores' announcements. The window follows them through the application delegate,
/// which refreshes it, so this only logs them. The stores hold their observers weakly.
class TavrinConfigurationController::StoreObserver : public TavrinPreferencesObserver,
                                                     public UserPreferencesObserver {
public:
    void preferencesDidChange(TavrinPreferences&) override { TLOG_INFO("Preferences changed"); }
    void userPreferencesDidChange(UserPreferences&) override { TLOG_INFO("User Preferences changed"); }
};

// Order matters here. The PDF application menu must exist before setUpMenus nests it, and the
// images must be loaded before updateDisplayState shows them. setUpWindow must create model_ and
// onSwitch_ before reloadTable or updateDisplayState uses them. With no delegate yet, the table is
// empty and the status reads Offline until setDelegate refreshes the window.
TavrinConfigurationController::TavrinConfigurationController(
    std::shared_ptr<TavrinPreferences> tavrinPreferences, std::shared_ptr<UserPreferences> userPreferences,
    QWidget* parent)
    : QMainWindow(parent),
      ui_(std::make_unique<Ui::TavrinConfigurationController>()),
      tavrinPreferences_(std::move(tavrinPreferences)),
      userPreferences_(std::move(userPreferences)) {
    ui_->setupUi(this);

    // Construction: the menu of applications for PDF, the images, the observed stores.
    listOfPDFAppMenu_ = new QMenu(QStringLiteral("Open PDF With"), this);
    listOfPDFAppMenu_->setObjectName(QStringLiteral("listOfPDFAppMenu"));
    // Fills the submenu once, before setUpMenus adds it to the add menu.
    listAppForPDF();

    // Without a main bundle the pixmaps stay null, and showImage then clears the labels instead of
    // drawing them.
    if (const auto bundle = platform::Bundle::mainBundle()) {
        const QDir resources(qs(bundle->resourcesPath()));
        onSwitchImg_.load(resources.filePath(QStringLiteral("on.png")));
        offSwitchImg_.load(resources.filePath(QStringLiteral("off.png")));
        redImg_.load(resources.filePath(QStringLiteral("red.png")));
        greenImg_.load(resources.filePath(QStringLiteral("green.png")));
    }

    // Kept in a member so the observer lives exactly as long as this window.
    storeObserver_ = std::make_shared<StoreObserver>();
    tavrinPreferences_->addObserver(storeObserver_);
    userPreferences_->addObserver(storeObserver_);

    setUpWindow();
    setUpMenus();

    const auto bundle = platform::Bundle::mainBundle();
    // An empty resources path is passed when there is no main bundle.
    assistant_ = new AssistantController(this, bundle ? bundle->resourcesPath() : std::string());
    assistant_->setObjectName(QStringLiteral("assistant"));
    // The feedback sender is given a reference to this window.
    assistant_->setFeedbackDelegate(std::make_shared<AssistantFeedbackSender>(*this));

    // Set-up, once the outlets exist.
    TLOG_INFO("awakeFromNib was called");
    // Runs with whatever delegate exists now; with none, printerNameAt yields nothing and the
    // table stays empty.
    reloadTable();
    updateDisplayState();
    // A version text of 2.3 shows as "v2.3", in both the window and the about pane.
    const QString version =
        QStringLiteral("v%1").arg(qs(SystemVersion::text(SystemVersion::currentApplicationVersion())));
    ui_->versionText->setText(version);
    ui_->aboutVersionText->setText(version);
    setUpLinks();
}

// Also run from changeEvent after a palette change, so the links are rebuilt with the new theme's
// colour.
void TavrinConfigurationController::setUpLinks() {
    setHyperlinkWithTextField(ui_->aboutURL, QLatin1String(kMakerSiteText), QLatin1String(kMakerSiteURL));
    setHyperlinkWithTextField(ui_->tavrinProURL, QLatin1String(kProductPageText),
                              QLatin1String(kProductPageURL));
}

// The selection signals are cut first, so that detaching the model cannot call
// tableViewSelectionDidChange on a window being torn down.
TavrinConfigurationController::~TavrinConfigurationController() {
    // The table's model fetches records through this window's delegate; it goes first, while the
    // window is whole.
    auto* table = ui_->availableAirPrinterTableView;
    disconnect(table->selectionModel(), nullptr, this, nullptr);
    table->setModel(nullptr);
    // model_ is parented to this window but deleted here by hand. Nulling it makes changeEvent's
    // model_ checks skip any event from this point on.
    delete model_;
    model_ = nullptr;
}

void TavrinConfigurationController::setUpWindow() {
    QFont title = ui_->titleLabel->font();
    title.setBold(true);
    // The title is a quarter larger than the designer font, e.g. 12 pt becomes 15 pt.
    title.setPointSizeF(title.pointSizeF() * 1.25);
    ui_->titleLabel->setFont(title);
    QFont section = ui_->printersTitle->font();
    section.setBold(true);
    ui_->printersTitle->setFont(section);
    ui_->settingsTitle->setFont(section);
    for (QLabel* quiet : {ui_->versionText, ui_->printersHint, ui_->aboutVersionText}) {
        quiet->setForegroundRole(QPalette::PlaceholderText);
    }
    QFont small = ui_->aboutVersionText->font();
    // Small text is 11/13 of the base size, e.g. 13 pt becomes 11 pt.
    small.setPointSizeF(small.pointSizeF() * 11.0 / 13.0);
    ui_->aboutVersionText->setFont(small);
    ui_->printersHint->setFont(small);

    // The switch's picture fills the switch button; clicks and keys go to the button.
    onSwitch_ = new QLabel(ui_->onButton);
    onSwitch_->setObjectName(QStringLiteral("onSwitch"));
    onSwitch_->setAttribute(Qt::WA_TransparentForMouseEvents);
    onSwitch_->setAlignment(Qt::AlignCenter);
    auto* switchLayout = new QHBoxLayout(ui_->onButton);
    switchLayout->setContentsMargins(2, 2, 2, 2);
    switchLayout->addWidget(onSwitch_);
    ui_->onButton->setAccessibleName(QStringLiteral("Printer sharing"));
    // The picture is the switch: no button face around it, a highlighted ring while it has the focus.
    ui_->onButton->setStyleSheet(
        QStringLiteral("QPushButton#onButton { border: 2px solid transparent; border-radius: 10px; "
                       "background: transparent; }"
                       "QPushButton#onButton:focus { border-color: palette(highlight); }"));
    ui_->onButton->setFocusPolicy(Qt::StrongFocus);

    // Below the light and its word: printers are served, but phones cannot find them without Avahi.
    advertisingLine_ = new QLabel(QString::fromUtf8(kNotAdvertisedText), this);
    advertisingLine_->setObjectName(QStringLiteral("advertisingLine"));
    advertisingLine_->setTextFormat(Qt::PlainText);
    advertisingLine_->setWordWrap(true);
    advertisingLine_->setForegroundRole(QPalette::PlaceholderText);
    advertisingLine_->hide();
    ui_->serviceTextLayout->addWidget(advertisingLine_);
    // Whenever reachability changes, the line is re-evaluated against the current sharing state.
    avahi_ = new AvahiAvailability(this);
    connect(avahi_, &AvahiAvailability::changed, this, &TavrinConfigurationController::updateAdvertisingLine);

    auto* table = ui_->availableAirPrinterTableView;
    // The lambda reads delegate_ at each call, so a delegate set later is used without rebuilding
    // the model. Without a delegate it returns an empty pointer, meaning no record.
    model_ = new PrinterTableModel(
        [this](const std::string& name) {
            return delegate_ ? delegate_->getPrinterConfigByName(name) : std::shared_ptr<PrinterConfig>();
        },
        this);
    // Edits made in the table, such as a click on a sharing check box, are written back to the
    // catalogue through setObjectValueForTableColumn.
    connect(model_, &PrinterTableModel::editRequested, this,
            &TavrinConfigurationController::setObjectValueForTableColumn);
    table->setModel(model_);
    table->setAccessibleName(QStringLiteral("Printers"));
    table->setItemDelegate(new RowItemDelegate(table));
    QHeaderView* header = table->horizontalHeader();
    // The check column takes only the width it needs; the name column takes the rest.
    header->setSectionResizeMode(PrinterTableModel::enableSharingColumn, QHeaderView::ResizeToContents);
    header->setSectionResizeMode(PrinterTableModel::printerNameColumn, QHeaderView::Stretch);
    header->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    table->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    // Rows have a fixed height of the font's line height plus 10 pixels.
    table->verticalHeader()->setDefaultSectionSize(table->fontMetrics().height() + 10);
    // The filter catches Space on the table; see eventFilter.
    table->installEventFilter(this);
    connect(table->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &TavrinConfigurationController::tableViewSelectionDidChange);
    connect(table, &QWidget::customContextMenuRequested, this,
            &TavrinConfigurationController::showTableContextMenu);
    // The window opens with the printers in focus, so a stray key does not switch the service.
    table->setFocus();

    // The three tool buttons show glyphs instead of images. Each gets an accessible name, because
    // the glyph alone tells a screen reader nothing, and its font is enlarged by 1.2.
    const struct {
        QToolButton* button;
        const char* text;
        const char* accessibleName;
    } iconButtons[] = {
        {ui_->plusPopUp, "+", "Add printer"},
        {ui_->removePrinterButton, "\u2212", "Remove printer"},
        {ui_->actionButton, "\u2699", "Printer actions"},
    };
    for (const auto& b : iconButtons) {
        b.button->setText(QString::fromUtf8(b.text));
        b.button->setAccessibleName(QLatin1String(b.accessibleName));
        b.button->setMinimumSize(34, 26);
        b.button->setToolButtonStyle(Qt::ToolButtonTextOnly);
        QFont font = b.button->font();
        font.setPointSizeF(font.pointSizeF() * 1.2);
        b.button->setFont(font);
    }

    // Every control is connected on clicked, not toggled. clicked fires only on user action, so
    // updateDisplayState's own setChecked and setCheckState calls do not re-enter these handlers.
    connect(ui_->onButton, &QPushButton::clicked, this, &TavrinConfigurationController::switchAction);
    connect(ui_->useStaticTCPPort, &QCheckBox::clicked, this,
            &TavrinConfigurationController::toggleUseStaticTCPPortCheckbox);
    connect(ui_->statusBarCheckbox, &QCheckBox::clicked, this,
            &TavrinConfigurationController::toggleStatusBarMenu);
    connect(ui_->checkVersionCheckbox, &QCheckBox::clicked, this,
            &TavrinConfigurationController::toggleNewVersionCheckbox);
    connect(ui_->hideComputerNameCheckbox, &QCheckBox::clicked, this,
            &TavrinConfigurationController::toggleHideComputerNameCheckbox);
    connect(ui_->removePrinterButton, &QToolButton::clicked, this,
            &TavrinConfigurationController::removeVirtualPrinter);
    connect(ui_->helpPushButton, &QPushButton::clicked, this, &TavrinConfigurationController::helpButton);
    connect(ui_->checkNewVersionButton, &QPushButton::clicked, this,
            &TavrinConfigurationController::checkNewVersion);
    connect(ui_->sendFeedbackButton, &QPushButton::clicked, this,
            &TavrinConfigurationController::sendFeedback);
    connect(ui_->troubleshootButton, &QPushButton::clicked, this,
            &TavrinConfigurationController::openTroubleshootingAssistant);
    ui_->helpPushButton->setAccessibleName(QStringLiteral("Help"));
    // Width equals the hint height, which makes the help button square.
    ui_->helpPushButton->setFixedWidth(ui_->helpPushButton->sizeHint().height());

    // One rename sheet is created here and reused for every rename; its two buttons are routed to
    // the OK and Cancel handlers.
    renamePrinterWindow_ = new RenamePrinterSheet(this);
    renamePrinterWindow_->setObjectName(QStringLiteral("renamePrinterWindow"));
    connect(renamePrinterWindow_->renameButton(), &QPushButton::clicked, this,
            &TavrinConfigurationController::renameVirtualPrinterOK);
    connect(renamePrinterWindow_->cancelButton(), &QPushButton::clicked, this,
            &TavrinConfigurationController::renameVirtualPrinterCancel);
}

void TavrinConfigurationController::setUpMenus() {
    // Adds a titled action with an object name and connects its triggered signal to the given
    // member slot of this window. auto lets each slot keep its own type.
    auto makeAction = [this](QMenu* menu, const QString& title, const char* name, auto slot) {
        QAction* action = menu->addAction(title);
        action->setObjectName(QLatin1String(name));
        connect(action, &QAction::triggered, this, slot);
        return action;
    };

    addMenu_ = new QMenu(this);
    addMenu_->setObjectName(QStringLiteral("addMenu"));
    makeAction(addMenu_, QStringLiteral("Save PDF in a Folder…"), "saveAsPDFInFolderSelection",
               &TavrinConfigurationController::saveAsPDFInFolderSelection);
    makeAction(addMenu_, QStringLiteral("Open PDF with an Application…"), "openWithApplicationSelection",
               &TavrinConfigurationController::openWithApplicationSelection);
    // The submenu's own triggered signal passes the chosen action to openWithPdfApplication, which
    // reads the application id from its data.
    addMenu_->addMenu(listOfPDFAppMenu_);
    addMenu_->addSeparator();
    makeAction(addMenu_, QLatin1String(kOpenOnMyMac), "showOnMyMacSelection",
               &TavrinConfigurationController::showOnMyMacSelection);
    makeAction(addMenu_, QLatin1String(kMailAsPdf), "mailAsPDFSelection",
               &TavrinConfigurationController::mailAsPDFSelection);
    makeAction(addMenu_, QLatin1String(kAddToITunes), "addToiTunesSelection",
               &TavrinConfigurationController::addToiTunesSelection);
    // The buttons open their menus below themselves, without the arrow a menu button would draw.
    connect(ui_->plusPopUp, &QToolButton::clicked, this, [this] { popUpBelow(addMenu_, ui_->plusPopUp); });
    connect(listOfPDFAppMenu_, &QMenu::triggered, this,
            &TavrinConfigurationController::openWithPdfApplication);

    printerMenu_ = new QMenu(this);
    printerMenu_->setObjectName(QStringLiteral("printerMenu"));
    renameAction_ = makeAction(printerMenu_, QStringLiteral("Rename…"), "renameVirtualPrinterSelection",
                               &TavrinConfigurationController::renameVirtualPrinterSelection);
    configureAction_ = makeAction(printerMenu_, QStringLiteral("Print Settings…"), "configureSelectedPrinter",
                                  &TavrinConfigurationController::configureSelectedPrinter);
    copyAction_ = makeAction(printerMenu_, QStringLiteral("Make a Copy"), "copyLocalPrinter",
                             &TavrinConfigurationController::copyLocalPrinter);
    printerMenu_->addSeparator();
    removeAction_ = makeAction(printerMenu_, QStringLiteral("Remove"), "removeVirtualPrinter",
                               &TavrinConfigurationController::removeVirtualPrinter);
    // The shortcuts belong to the table with WidgetWithChildrenShortcut context, so F2 and Delete
    // act only while the focus is in the table.
    renameAction_->setShortcut(QKeySequence(Qt::Key_F2));
    removeAction_->setShortcut(QKeySequence::Delete);
    for (QAction* action : {renameAction_, configureAction_, copyAction_, removeAction_}) {
        action->setShortcutContext(Qt::WidgetWithChildrenShortcut);
        ui_->availableAirPrinterTableView->addAction(action);
    }
    connect(ui_->actionButton, &QToolButton::clicked, this,
            [this] { popUpBelow(printerMenu_, ui_->actionButton); });
    // Actions are re-validated each time the menu opens, and once now so they start disabled when
    // nothing is selected.
    connect(printerMenu_, &QMenu::aboutToShow, this, &TavrinConfigurationController::validatePrinterActions);
    validatePrinterActions();
}

// Pops the menu up at the button's bottom-left corner, mapped to screen coordinates.
void TavrinConfigurationController::popUpBelow(QMenu* menu, QWidget* button) {
    menu->popup(button->mapToGlobal(QPoint(0, button->height())));
}

// The delegate is stored as given and is not deleted by this window's destructor. Setting it
// refreshes the switch, the check boxes and the table.
void TavrinConfigurationController::setDelegate(TavrinConfigurationControllerDelegate* delegate) {
    delegate_ = delegate;
    updateDisplayState();
}

// The imageName property records which picture a label shows, and is empty when the label is
// cleared.
void TavrinConfigurationController::showImage(QLabel* view, const QPixmap& image, const char* name,
                                              QSize size) {
    // The images are drawn at twice their shown size; scale them smoothly for this screen.
    view->setProperty("imageName", image.isNull() ? QString() : QLatin1String(name));
    if (image.isNull()) {
        view->clear();
        return;
    }
    // For a 52x30 switch on a screen of ratio 2, the pixmap is scaled to 104x60 and marked ratio
    // 2, so it covers 52x30 logical pixels at full sharpness.
    const qreal ratio = devicePixelRatioF();
    QPixmap scaled = image.scaled(size * ratio, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    scaled.setDevicePixelRatio(ratio);
    view->setPixmap(scaled);
}

// Reads state only from the delegate and the preference stores and writes it into the widgets.
// Nothing is written back.
void TavrinConfigurationController::updateDisplayState() {
    const bool serviceRunning = delegate_ && delegate_->isServiceRunning();
    if (serviceRunning) {
        showImage(onSwitch_, onSwitchImg_, "on.png", QSize(52, 30));
        ui_->onButton->setChecked(true);
        ui_->statusLabel->setText(QStringLiteral("Sharing"));
        showImage(ui_->onStatus, greenImg_, "green.png", QSize(16, 16));
    } else {
        ui_->statusLabel->setText(QStringLiteral("Offline"));
        showImage(onSwitch_, offSwitchImg_, "off.png", QSize(52, 30));
        showImage(ui_->onStatus, redImg_, "red.png", QSize(16, 16));
        ui_->onButton->setChecked(false);
    }
    // Describes the button's checked state as "on" or "off".
    ui_->onButton->setAccessibleDescription(checkStateWord(ui_->onButton->isChecked()));

    auto show = [](QCheckBox* box, bool on) { box->setCheckState(on ? Qt::Checked : Qt::Unchecked); };
    show(ui_->statusBarCheckbox, userPreferences_->statusBarEnabled());
    show(ui_->checkVersionCheckbox, userPreferences_->checkVersion());
    show(ui_->hideComputerNameCheckbox, tavrinPreferences_->hideComputerName());
    show(ui_->useStaticTCPPort, tavrinPreferences_->useStaticTCPPort());

    // Both buttons are enabled again on every refresh.
    ui_->onButton->setEnabled(true);
    ui_->plusPopUp->setEnabled(true);

    updateAdvertisingLine();

    TLOG_INFO("Reloading table's data");
    // Every refresh ends by rebuilding the table, so each settings toggle also reloads the
    // printers.
    reloadTable();
}

void TavrinConfigurationController::updateAdvertisingLine() {
    // A stopped service hides the line whatever the daemon's state.
    const bool sharing = delegate_ && delegate_->isServiceRunning();
    advertisingLine_->setVisible(sharing && !avahi_->isReachable());
}

// Status and settings ---------------------------------------------------------------------------

void TavrinConfigurationController::toggleUseStaticTCPPortCheckbox() {
    // Passes the box's new state to the delegate, then updateDisplayState reads the stored value
    // back. If nothing was stored, for example with no delegate, the box returns to its previous
    // state.
    if (delegate_) {
        delegate_->setStaticTCPPortEnabled(ui_->useStaticTCPPort->checkState() == Qt::Checked);
    }
    updateDisplayState();
}

// Same pattern as the static-port box: the delegate stores the value and the refresh re-reads it.
void TavrinConfigurationController::toggleStatusBarMenu() {
    if (delegate_) {
        delegate_->setStatusBarEnabled(ui_->statusBarCheckbox->checkState() == Qt::Checked);
    }
    updateDisplayState();
}

// Same pattern: the stored version-check value decides the box's final state.
void TavrinConfigurationController::toggleNewVersionCheckbox() {
    if (delegate_) {
        delegate_->setVersionCheckEnabled(ui_->checkVersionCheckbox->checkState() == Qt::Checked);
    }
    updateDisplayState();
}

// Same pattern, reading the stored value from the Tavrin preferences.
void TavrinConfigurationController::toggleHideComputerNameCheckbox() {
    if (delegate_) {
        delegate_->setComputerNameHidden(ui_->hideComputerNameCheckbox->checkState() == Qt::Checked);
    }
    updateDisplayState();
}

// The button's checked state after the click decides start or stop; when called without a sender,
// the switch button is read instead. The display is not refreshed here.
void TavrinConfigurationController::switchAction() {
    if (!delegate_) {
        return;
    }
    auto* sender = qobject_cast<QAbstractButton*>(QObject::sender());
    const bool on = sender ? sender->isChecked() : ui_->onButton->isChecked();
    if (on) {
        delegate_->startService();
    } else {
        delegate_->stopService();
    }
}

// Tells the delegate the window is closing, and always lets it close.
void TavrinConfigurationController::closeEvent(QCloseEvent* event) {
    if (delegate_) {
        delegate_->configurationWindowClosed();
    }
    event->accept();
}

// The model_ checks skip events that arrive before setUpWindow has built the window, or after the
// destructor has released the model.
void TavrinConfigurationController::changeEvent(QEvent* event) {
    // The images are scaled for the screen; a move to a screen of another pixel ratio scales them anew.
    if (event->type() == QEvent::ScreenChangeInternal && model_) {
        updateDisplayState();
    }
    // A change between light and dark desktops gives the links their colour anew.
    if (event->type() == QEvent::PaletteChange && model_) {
        // Deferred with a zero timer, so the links are rebuilt after the current palette event has
        // been handled.
        QTimer::singleShot(0, this, &TavrinConfigurationController::setUpLinks);
    }
    QMainWindow::changeEvent(event);
}

// Printer table ---------------------------------------------------------------------------------

std::optional<std::string> TavrinConfigurationController::printerNameAt(int row) {
    if (!delegate_) {
        return std::nullopt;
    }
    return model_->nameAt(row);
}

void TavrinConfigurationController::syncTable() {
    // Hands the delegate's current names to the model; with no delegate the model gets an empty
    // list.
    model_->setPrinterNames(delegate_ ? delegate_->printerNames() : std::vector<std::string>());
}

// The count is read from the delegate, not the model, and is only logged.
int TavrinConfigurationController::numberOfRowsInTableView() {
    const auto count = delegate_ ? static_cast<long>(delegate_->printerNames().size()) : 0L;
    TLOG_INFO("number of rows: {}", count);
    return static_cast<int>(count);
}

// The name column yields the printer name as text and the sharing column yields 1 or 0; a missing
// sharing value counts as 0. A row without a name, or an unknown column, yields an empty value.
QVariant TavrinConfigurationController::objectValueForTableColumn(const QString& identifier, int row) {
    const auto name = printerNameAt(row);
    if (!name) {
        TCONSOLE("Error tryng to access a printer name in the list");
        return {};
    }
    if (identifier == QLatin1String(PrinterTableModel::kPrinterName)) {
        return qs(*name);
    }
    if (identifier == QLatin1String(PrinterTableModel::kEnableSharing)) {
        return model_->isSharedAt(row).value_or(false) ? 1 : 0;
    }
    return {};
}

// The name column is read-only. For the sharing column: select the row, fetch its record, set
// sharing, store the record, reload, then select the printer again by name, because its row may
// move.
void TavrinConfigurationController::setObjectValueForTableColumn(const QVariant& value,
                                                                 const QString& identifier, int row) {
    TLOG_INFO("Trying to set value in data model for row {}", static_cast<long>(row));
    if (identifier == QLatin1String(PrinterTableModel::kPrinterName)) {
        TLOG_INFO("Not editable");
        return;
    }
    if (identifier != QLatin1String(PrinterTableModel::kEnableSharing)) {
        return;
    }
    const auto found = printerNameAt(row);
    if (!found) {
        TCONSOLE("Error trying to access an invalid index in the printer list");
        return;
    }
    // Selecting first updates selectedName_ through the selection signal, so the reload below
    // keeps this printer selected.
    selectOnlyRow(row);
    const std::string& name = *found;
    const auto record = delegate_->getPrinterConfigByName(name);
    if (!record) {
        // Nothing to share: the name has no record (the catalogue changed under the table).
        TCONSOLE("Error trying to access an invalid index in the printer list");
        return;
    }
    // Any nonzero value shares the printer; Space on an unshared printer passes 1.
    record->setSharing(value.toInt() != 0);
    PrinterCatalogueEditor(*delegate_).replace(name, *record);
    reloadTable();
    selectPrinterNamed(name);
}

// Returns -1 when nothing is selected, otherwise the first selected row.
int TavrinConfigurationController::selectedRow() const {
    const auto rows = ui_->availableAirPrinterTableView->selectionModel()->selectedRows();
    return rows.isEmpty() ? -1 : rows.first().row();
}

void TavrinConfigurationController::selectOnlyRow(int row) {
    auto* table = ui_->availableAirPrinterTableView;
    // Rows outside the model, including -1, are ignored and leave the selection unchanged.
    if (row < 0 || row >= model_->rowCount()) {
        return;
    }
    const QModelIndex index = model_->index(row, PrinterTableModel::printerNameColumn);
    // Selects the whole row, replacing any earlier selection, and moves the current index there.
    table->selectionModel()->setCurrentIndex(index,
                                             QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

// Syncs the model first, so a printer just added or renamed already has a row. An unknown name
// leaves the selection as it is.
void TavrinConfigurationController::selectPrinterNamed(const std::string& name) {
    if (!delegate_) {
        return;
    }
    syncTable();
    if (const int row = model_->rowOf(name); row >= 0) {
        selectOnlyRow(row);
    }
}

// During a context menu, the clicked printer is found by name after a sync and is selected as a
// side effect. It returns -1 if that printer is gone. Otherwise the current selection is used.
int TavrinConfigurationController::actedOnRow() {
    if (clickedName_) {
        // The clicked printer, followed by its name: an action run from the menu moves the rows.
        if (!delegate_) {
            return -1;
        }
        syncTable();
        const int row = model_->rowOf(*clickedName_);
        if (row < 0) {
            return -1;
        }
        selectOnlyRow(row);
        return row;
    }
    return selectedRow();
}

// Acts only while a context-menu action runs. Later actedOnRow calls in that same action then
// resolve to the new name, such as a fresh copy.
void TavrinConfigurationController::actedOnPrinterBecomes(const std::string& name) {
    if (clickedName_) {
        clickedName_ = name;
    }
}

void TavrinConfigurationController::reloadTable() {
    // The model announces the rows that came, went or changed. The selection follows its printer by
    // name, as rows may have moved, and ends as a reset left it: that printer's row, or none.
    const std::string previous = selectedRow() >= 0 ? selectedName_ : std::string();
    syncTable();
    numberOfRowsInTableView();
    auto* selection = ui_->availableAirPrinterTableView->selectionModel();
    const int row = previous.empty() ? -1 : model_->rowOf(previous);
    if (row >= 0) {
        selectOnlyRow(row);
        // A reset made the row current anew, which scrolled it into view; the table still does so.
        auto* table = ui_->availableAirPrinterTableView;
        if (table->isVisible() && table->hasAutoScroll()) {
            table->scrollTo(model_->index(row, PrinterTableModel::printerNameColumn));
        }
    } else if (selection->hasSelection() || selection->currentIndex().isValid()) {
        selection->clear();
    }
    // Always re-run, so the buttons and actions match the final selection even when no selection
    // signal fired.
    tableViewSelectionDidChange();
}

// Tracks the selected printer's name in selectedName_. Remove is disabled when nothing is selected
// or the printer is local; the action button needs only a selected row.
void TavrinConfigurationController::tableViewSelectionDidChange() {
    const int row = selectedRow();
    if (row < 0) {
        selectedName_.clear();
        ui_->removePrinterButton->setEnabled(false);
        ui_->actionButton->setEnabled(false);
    } else {
        const auto name = printerNameAt(row);
        if (!name) {
            TCONSOLE("Error accessing printer list index");
            return;
        }
        selectedName_ = *name;
        // delegate_ is set here, because printerNameAt found a name.
        const auto record = delegate_->getPrinterConfigByName(*name);
        ui_->removePrinterButton->setEnabled(!(record && record->isLocalPrinterType()));
        ui_->actionButton->setEnabled(true);
    }
    validatePrinterActions();
}

// With no acted-on row, only non-printer items are enabled. Rename and remove need an
// open-with-application, save-to-file or copy printer, configure needs a local printer or a copy,
// and copy needs a local printer. actedOnRow may select the clicked row while this runs.
bool TavrinConfigurationController::validateMenuItem(QAction* item) {
    const bool printerAction =
        item == renameAction_ || item == removeAction_ || item == configureAction_ || item == copyAction_;
    const int row = actedOnRow();
    if (row < 0) {
        return !printerAction;
    }
    if (!printerAction) {
        return true;
    }
    const auto name = printerNameAt(row);
    if (!name) {
        TCONSOLE("Error accessing printer list");
        return false;
    }
    // A name without a record disables every printer action.
    const auto record = delegate_->getPrinterConfigByName(*name);
    if (!record) {
        return false;
    }
    const bool local = record->isLocalPrinterType();
    const bool copy = record->isCopyPrinterType();
    const bool virtualPrinter = record->isOpenWithAppType() || record->isSaveToFileType();
    if (item == renameAction_ || item == removeAction_) {
        return virtualPrinter || copy;
    }
    if (item == configureAction_) {
        return local || copy;
    }
    return local;  // copyLocalPrinter
}

// Actions not yet created by setUpMenus are skipped.
void TavrinConfigurationController::validatePrinterActions() {
    for (QAction* action : {renameAction_, removeAction_, configureAction_, copyAction_}) {
        if (action) {
            action->setEnabled(validateMenuItem(action));
        }
    }
}

// exec blocks until the menu closes, so every action triggered from it sees clickedName_. When no
// name is found at the clicked point, the actions fall back to the selection. Both fields are
// reset afterwards.
void TavrinConfigurationController::showTableContextMenu(const QPoint& position) {
    auto* table = ui_->availableAirPrinterTableView;
    clickedRow_ = table->indexAt(position).row();
    clickedName_ = printerNameAt(clickedRow_);
    printerMenu_->exec(table->viewport()->mapToGlobal(position));
    clickedRow_ = -1;
    clickedName_.reset();
}

// Only Space without modifiers and with a selected row is consumed. It is consumed even when the
// row has no value, so the table never also acts on it.
bool TavrinConfigurationController::eventFilter(QObject* watched, QEvent* event) {
    // Space shares or withholds the selected printer, as a click on its check box does.
    if (watched == ui_->availableAirPrinterTableView && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        const int row = selectedRow();
        if (key->key() == Qt::Key_Space && key->modifiers() == Qt::NoModifier && row >= 0) {
            const QVariant shared =
                objectValueForTableColumn(QLatin1String(PrinterTableModel::kEnableSharing), row);
            if (shared.isValid()) {
                // Flips the value: 0 becomes 1, and anything else becomes 0.
                setObjectValueForTableColumn(shared.toInt() == 0 ? 1 : 0,
                                             QLatin1String(PrinterTableModel::kEnableSharing), row);
            }
            return true;
        }
    }
    return QMainWindow::eventFilter(watched, event);
}

// Virtual printers ------------------------------------------------------------------------------

PrinterCatalogueEditor TavrinConfigurationController::catalogueEditor() {
    return PrinterCatalogueEditor(*delegate_);
}

// The panel is window-modal and deletes itself when closed. Its kind is stored in the panelKind
// property, which openPanelDidEnd reads back from the sender. panel_ points to the most recent
// panel.
QFileDialog* TavrinConfigurationController::makeOpenPanel(PanelKind kind) {
    auto* dialog = new QFileDialog(this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(Qt::WindowModal);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    dialog->setProperty("panelKind", static_cast<int>(kind));
    if (kind == PanelKind::folder) {
        dialog->setObjectName(QStringLiteral("saveInFolderPanel"));
        dialog->setWindowTitle(QStringLiteral("Choose a Folder for PDF Files"));
        dialog->setFileMode(QFileDialog::Directory);
        dialog->setOption(QFileDialog::ShowDirsOnly);
        dialog->setLabelText(QFileDialog::Accept, QStringLiteral("Select"));
        dialog->setDirectory(qs(Paths::resolve("~/Documents")));
    } else {
        // An application is a desktop entry here; an application bundle folder is still taken.
        dialog->setObjectName(QStringLiteral("openWithApplicationPanel"));
        dialog->setWindowTitle(QStringLiteral("Choose an Application"));
        dialog->setFileMode(QFileDialog::ExistingFile);
        dialog->setOption(QFileDialog::ReadOnly);
        dialog->setNameFilter(QStringLiteral("Applications (*.desktop *.app *.APP)"));
        dialog->setLabelText(QFileDialog::Accept, QStringLiteral("Select Application"));
        dialog->setDirectory(qs(Paths::resolve("/usr/share/applications")));
    }
    panel_ = dialog;
    connect(dialog, &QDialog::finished, this, &TavrinConfigurationController::openPanelDidEnd);
    return dialog;
}

void TavrinConfigurationController::saveAsPDFInFolderSelection() {
    // open() returns at once; the choice arrives later through finished and openPanelDidEnd.
    makeOpenPanel(PanelKind::folder)->open();
}

void TavrinConfigurationController::openWithApplicationSelection() {
    makeOpenPanel(PanelKind::application)->open();
}

// Each selected local file becomes a shared printer, and non-local URLs are skipped. An item of
// the wrong kind shows an alert, and the loop goes on to the next item.
void TavrinConfigurationController::openPanelDidEnd(int result) {
    auto* dialog = qobject_cast<QFileDialog*>(sender());
    if (!dialog || result != QDialog::Accepted || !delegate_) {
        return;
    }
    const auto kind = static_cast<PanelKind>(dialog->property("panelKind").toInt());
    for (const QUrl& url : dialog->selectedUrls()) {
        if (!url.isLocalFile()) {
            continue;
        }
        const QString path = url.toLocalFile();
        const QFileInfo info(path);
        if (kind == PanelKind::folder) {
            if (!info.isDir()) {
                showAlertPanel(QStringLiteral("%1 is NOT a directory. Please select a directory!")
                                   .arg(qs(platform::displayText(path.toStdString()))));
                continue;
            }
            // The record is created unnamed. Its name is derived from the path, made unique by
            // freeName against the record, and applied before the record is added shared.
            auto record = PrinterConfig::createSaveToFileWithName(std::nullopt, path.toStdString());
            auto editor = catalogueEditor();
            const std::string name =
                editor.freeName(PrinterCatalogueEditor::saveInFolderName(path.toStdString()), *record);
            record->rename(name);
            TLOG_INFO("Save as PDF to folder {} with name {}", path.toStdString(), name);
            editor.addShared(name, *record);
        } else {
            // A directory counts as an application bundle; a plain file must be a desktop
            // application entry.
            const bool bundle = info.isDir();
            if (!bundle &&
                !(info.isFile() && platform::DesktopApplications::isApplicationEntry(path.toStdString()))) {
                showAlertPanel(QStringLiteral("%1 is NOT an app. Please select an app!")
                                   .arg(qs(platform::displayText(path.toStdString()))));
                continue;
            }
            auto record = PrinterConfig::createOpenUsingAppWithName(
                std::nullopt, PrinterCatalogueEditor::applicationOfPath(path.toStdString()));
            auto editor = catalogueEditor();
            const std::string name = editor.freeName(
                PrinterCatalogueEditor::openWithApplicationName(path.toStdString(), bundle), *record);
            record->rename(name);
            TLOG_INFO("Open with app {} with name {}", path.toStdString(), name);
            editor.addShared(name, *record);
        }
    }
}

// The item's data holds the application id set by listAppForPDF; an empty id or a missing delegate
// adds nothing. The name "Open with " plus the item text is made unique by freeName.
void TavrinConfigurationController::openWithPdfApplication(QAction* item) {
    const std::string id = item->data().toString().toStdString();
    if (!delegate_ || id.empty()) {
        return;
    }
    auto record = PrinterConfig::createOpenUsingAppWithName(std::nullopt, id);
    auto editor = catalogueEditor();
    const std::string name = editor.freeName("Open with " + item->text().toStdString(), *record);
    record->rename(name);
    TLOG_INFO("Open with app {} with name {}", id, name);
    editor.addShared(name, *record);
}

// Blocks the whole application until OK is pressed.
void TavrinConfigurationController::showAlertPanel(const QString& message) {
    QMessageBox box(QMessageBox::Warning, QStringLiteral("ALERT"), message, QMessageBox::NoButton, this);
    box.setTextFormat(Qt::PlainText);  // the message holds a path, which is no markup
    box.addButton(QStringLiteral("OK"), QMessageBox::AcceptRole);
    box.setWindowModality(Qt::ApplicationModal);
    Alerts::style(box);
    box.exec();
}

// Adds nothing if a printer with this name is already listed.
void TavrinConfigurationController::showOnMyMacSelection() {
    if (!delegate_ || delegate_->isPrinterInList(kOpenOnMyMac)) {
        return;
    }
    // The record and its catalogue entry both carry the fixed menu text as their name.
    auto record = PrinterConfig::createOpenUsingAppWithName(kOpenOnMyMac, "preview.app");
    catalogueEditor().addShared(kOpenOnMyMac, *record);
}

void TavrinConfigurationController::mailAsPDFSelection() {
    if (!delegate_) {
        return;
    }
    auto record = PrinterConfig::createOpenUsingAppWithName(kMailAsPdf, "mail.app");
    catalogueEditor().addShared(kMailAsPdf, *record);
}

void TavrinConfigurationController::addToiTunesSelection() {
    if (!delegate_) {
        return;
    }
    auto record = PrinterConfig::createOpenUsingAppWithName(kAddToITunes, "iTunes.app");
    catalogueEditor().addShared(kAddToITunes, *record);
}

void TavrinConfigurationController::showNotVirtualPrinterWarning() {
    makeWarningSheet(this, QStringLiteral("This is not a virtual printer. Can't do this."))->open();
}

// The target comes from actedOnRow, so a context menu removes the clicked printer. Local printers
// are refused with a warning sheet.
void TavrinConfigurationController::removeVirtualPrinter() {
    TLOG_INFO("Removing printer in row {}", static_cast<long>(clickedRow_));
    const auto found = printerNameAt(actedOnRow());
    if (!found) {
        TCONSOLE("Error getting the printer name for that index");
        return;
    }
    const std::string& name = *found;
    TLOG_INFO("Removing printer named: {}", name);
    const auto record = delegate_->getPrinterConfigByName(name);
    if (record && record->isLocalPrinterType()) {
        showNotVirtualPrinterWarning();
        return;
    }
    TLOG_INFO("Trying to remove printer {}", name);
    delegate_->removePrinterWithName(name, true);
    // The printer is gone: nothing is selected, so that no other printer takes its place unasked.
    ui_->availableAirPrinterTableView->clearSelection();
}

// Both fields are filled with the current name, and the new-name text is selected so typing
// replaces it. renameVirtualPrinterOK reads the old name back from currentNameField, so that field
// carries the name between the two calls.
void TavrinConfigurationController::renameVirtualPrinterSelection() {
    const int row = actedOnRow();
    TLOG_INFO("renaming printer at row {}", static_cast<long>(row));
    const auto name = printerNameAt(row);
    if (!name) {
        TCONSOLE("Error accessing printer list item");
        return;
    }
    TLOG_INFO("Selected {} to be renamed", *name);
    const auto record = delegate_->getPrinterConfigByName(*name);
    TLOG_INFO("Looked up and got the following parameters for this printer, {}",
              log::verbatim(record ? PlistValue(record->printerParameters()).description() : "(null)"));
    if (record && record->isLocalPrinterType()) {
        showNotVirtualPrinterWarning();
        return;
    }
    renamePrinterWindow_->currentNameField()->setText(qs(*name));
    renamePrinterWindow_->newNameField()->setText(qs(*name));
    renamePrinterWindow_->newNameField()->selectAll();
    renamePrinterWindow_->newNameField()->setFocus();
    renamePrinterWindow_->open();
}

// A taken name opens a warning over the rename sheet and leaves the sheet open for another try.
// Otherwise the printer is renamed and selected under the key the editor returns, and the sheet
// closes even if no key came back.
void TavrinConfigurationController::renameVirtualPrinterOK() {
    if (!delegate_) {
        return;
    }
    const std::string newName = renamePrinterWindow_->newNameField()->text().toStdString();
    const std::string oldName = renamePrinterWindow_->currentNameField()->text().toStdString();
    auto editor = catalogueEditor();
    if (editor.isNameTaken(newName)) {
        auto* warning = makeWarningSheet(renamePrinterWindow_,
                                         QStringLiteral("This printer name already exist. Please enter a "
                                                        "different one."));
        warning->setObjectName(QStringLiteral("nameTakenWarning"));
        warning->open();
        return;
    }
    if (const auto key = editor.rename(oldName, newName)) {
        selectPrinterNamed(*key);
    }
    renamePrinterWindow_->accept();
}

void TavrinConfigurationController::renameVirtualPrinterCancel() {
    renamePrinterWindow_->reject();
}

// Only local printers are copied. makeCopy returns the copy and fills newName; the copy is
// selected by its catalogue key, derived from newName.
void TavrinConfigurationController::copyLocalPrinter() {
    const int row = actedOnRow();
    TLOG_INFO("Copy local printer at row {}", static_cast<long>(row));
    const auto name = printerNameAt(row);
    if (!name) {
        TCONSOLE("Error trying to access an invalid printer index value");
        return;
    }
    TLOG_INFO("Selected {} to be copied", *name);
    const auto record = delegate_->getPrinterConfigByName(*name);
    TLOG_INFO("Looked up and got the following parameters for this printer, {}",
              log::verbatim(record ? PlistValue(record->printerParameters()).description() : "(null)"));
    if (!record || !record->isLocalPrinterType()) {
        return;
    }
    auto editor = catalogueEditor();
    std::string newName;
    const auto copy = editor.makeCopy(*name, *record, newName);
    const std::string key = PrinterCatalogueEditor::catalogueKey(newName);
    // The new copy is the printer selected from now on.
    actedOnPrinterBecomes(key);
    editor.addShared(newName, *copy);
    selectPrinterNamed(key);
}

// Only local printers and copies are configured, using their stored PrintInfo or a default one.
// The QPrinter lives in a member because the sheet uses it until pageLayoutDidEnd, and the name
// and info are saved for that handler.
void TavrinConfigurationController::configureSelectedPrinter() {
    const int row = actedOnRow();
    TLOG_INFO("Configuring printer at row {}", static_cast<long>(row));
    const auto name = printerNameAt(row);
    if (!name) {
        TCONSOLE("Error trying to access an invalid printer index value");
        return;
    }
    TLOG_INFO("Selected {} to be configured", *name);
    const auto record = delegate_->getPrinterConfigByName(*name);
    TLOG_INFO("Looked up and got the following parameters for this printer, {}",
              log::verbatim(record ? PlistValue(record->printerParameters()).description() : "(null)"));
    if (!record || !(record->isLocalPrinterType() || record->isCopyPrinterType())) {
        return;
    }
    auto info = record->printInfo();
    if (!info) {
        info = std::make_shared<PrintInfo>();
    }
    // Each call replaces the previous QPrinter held for a sheet.
    pageSetupPrinter_ = std::make_unique<QPrinter>(QPrinter::HighResolution);
    PageSetupMapping::toPrinter(*info, record->queueName().value_or(""), *pageSetupPrinter_);

    auto* sheet = new PageSetupSheet(pageSetupPrinter_.get(), this);
    sheet->setObjectName(QStringLiteral("pageSetupSheet"));
    sheet->setWindowTitle(QStringLiteral("Print Settings for %1").arg(qs(platform::displayText(*name))));
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    configuredPrinterName_ = *name;
    pageSetupInfo_ = info;
    pageSetupSheet_ = sheet;
    connect(sheet, &QDialog::finished, this, &TavrinConfigurationController::pageLayoutDidEnd);
    sheet->open();
}

// Cancel only logs, and other results are ignored unless the sheet was accepted. The record is
// fetched again by the saved name, and the chosen layout is written into the saved PrintInfo. That
// PrintInfo is then set on the record, the record is stored, and the printer is selected again.
void TavrinConfigurationController::pageLayoutDidEnd(int result) {
    if (result == QDialog::Rejected) {
        TLOG_INFO("Cancelled configuring printer");
        return;
    }
    if (result != QDialog::Accepted || !delegate_ || !pageSetupPrinter_ || !pageSetupInfo_) {
        return;
    }
    const std::string name = configuredPrinterName_;
    const auto record = delegate_->getPrinterConfigByName(name);
    if (!record) {
        // The printer went away while the sheet was open; there is nothing to store the settings in.
        TLOG_INFO("No printer {} to keep the print settings for", name);
        return;
    }
    PrintInfo& info = *pageSetupInfo_;
    PageSetupMapping::toPrintInfo(pageSetupPrinter_->pageLayout(), record->queueName(), info);

    record->setPrintInfo(pageSetupInfo_);
    TLOG_INFO("Set printInfo {} for printerConfig: {}", info.description(),
              log::verbatim(PlistValue(record->printerParameters()).description()));
    catalogueEditor().replace(name, *record);
    selectPrinterNamed(name);
}

// Each application is inserted before the menu's current first item, so the menu lists them in
// reverse order: A, B, C from forPdf show as C, B, A. The submenu is disabled when it is empty.
void TavrinConfigurationController::listAppForPDF() {
    for (const auto& application : platform::DesktopApplications::forPdf()) {
        TLOG_INFO("Found {} to open PDF", application.displayName);
        auto* item = new QAction(qs(application.displayName), listOfPDFAppMenu_);
        item->setData(qs(application.id));
        const auto actions = listOfPDFAppMenu_->actions();
        listOfPDFAppMenu_->insertAction(actions.isEmpty() ? nullptr : actions.first(), item);
    }
    listOfPDFAppMenu_->menuAction()->setEnabled(!listOfPDFAppMenu_->actions().isEmpty());
}

// Links, help, version check, report ------------------------------------------------------------

void TavrinConfigurationController::setHyperlinkWithTextField(QLabel* field, const QString& shownText,
                                                              const QString& linkText) {
    LinkLabel::setLink(field, shownText, linkText);
}

// Opens the help address followed by the version text; without a version, the bare address is
// opened.
void TavrinConfigurationController::helpButton() {
    const auto version = SystemVersion::currentApplicationVersion();
    Alerts::openAddress(this, QLatin1String(kHelpPageURL) + qs(version.value_or("")));
}

void TavrinConfigurationController::checkNewVersion() {
    if (delegate_) {
        delegate_->checkForNewVersion();
    }
}

// Each check box maps to 1 when checked, -1 when partly checked and 0 otherwise. They are passed
// in the order restart browser, static port, insomniac, together with the delegate, which may be
// null.
std::string TavrinConfigurationController::settingsReport() {
    auto state = [](const QCheckBox* box) {
        switch (box->checkState()) {
            case Qt::Checked:
                return 1L;
            case Qt::PartiallyChecked:
                return -1L;
            default:
                return 0L;
        }
    };
    return SettingsReport::text(
        {state(ui_->restartBrowserCheckbox), state(ui_->useStaticTCPPort), state(ui_->insomniacCheckbox)},
        delegate_);
}

// The report is built even without a delegate, but it is sent only through one.
void TavrinConfigurationController::sendFeedback() {
    const std::string report = settingsReport();
    if (delegate_) {
        delegate_->sendFeedbackByMail(report);
    }
}

// Shows the troubleshooting assistant created in the constructor.
void TavrinConfigurationController::openTroubleshootingAssistant() {
    assistant_->displayAssistant();
}

}  // namespace tavrin
