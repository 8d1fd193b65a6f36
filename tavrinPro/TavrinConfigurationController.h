#pragma once

#include <QFileDialog>
#include <QMainWindow>
#include <QPageSetupDialog>
#include <QPixmap>
#include <QPointer>
#include <QString>
#include <QVariant>
#include <memory>
#include <optional>
#include <string>

class QAction;
class QLabel;
class QMenu;
class QPrinter;

namespace Ui {
class TavrinConfigurationController;
}

namespace tavrin {

class AssistantController;
class AvahiAvailability;
class PrintInfo;
class PrinterCatalogueEditor;
class PrinterConfig;
class PrinterTableModel;
class RenamePrinterSheet;
class TavrinPreferences;
class UserPreferences;
class TavrinConfigurationControllerDelegate;

/// The configuration window: the service switch and its state, the printer table with the printer
/// actions, the four settings, and the links, help, version check and feedback report. It keeps no
/// state of its own: it shows what the delegate and the settings stores hold (the table's model keeps
/// the catalogue's rows and is brought up to date on every refresh), and every change goes through the
/// delegate (the application delegate), which writes the files and calls updateDisplayState()
/// afterwards. The catalogue edits are PrinterCatalogueEditor's, the page setup mapping
/// PageSetupMapping's and the report SettingsReport's. Everything runs on the main thread.
///
/// Sheets (rename, page setup, open panels, warnings) are window-modal dialogs opened with open();
/// the "ALERT" panels are application-modal message boxes. The menu bar is left to the application.
class TavrinConfigurationController : public QMainWindow {
    Q_OBJECT

public:
    /// Loads the images from the bundle's resources, fills the menu of applications for PDF and
    /// observes the product and user settings it is given (the application's stores; never null).
    TavrinConfigurationController(std::shared_ptr<TavrinPreferences> tavrinPreferences,
                                  std::shared_ptr<UserPreferences> userPreferences,
                                  QWidget* parent = nullptr);
    ~TavrinConfigurationController() override;

    /// The delegate is not owned; it outlives the window (both live until the process ends). Setting
    /// it refreshes the window from the delegate's state.
    void setDelegate(TavrinConfigurationControllerDelegate* delegate);
    TavrinConfigurationControllerDelegate* delegate() const { return delegate_; }

    /// Shows the service state, the settings and the printers as the delegate and the stores report
    /// them now.
    void updateDisplayState();

    /// Gives the label a link (LinkLabel): the whole shown text, underlined and centred in the small
    /// system font and the link colour; a click opens `linkText` in the user's browser.
    static void setHyperlinkWithTextField(QLabel* field, const QString& shownText, const QString& linkText);

    /// Fills listOfPDFAppMenu with the applications that open PDF, each inserted at the top.
    void listAppForPDF();
    QMenu* listOfPDFAppMenu() const { return listOfPDFAppMenu_; }

    /// The printer table as the window sees it. The table's model holds the rows; the window brings it
    /// to the catalogue on every refresh. numberOfRowsInTableView() logs the catalogue's count (once
    /// per reload); objectValueForTableColumn() reads a cell of the model ("enableSharing" 1 or 0,
    /// "printerName"); setObjectValueForTableColumn() applies an edit of a cell, as a click on a check
    /// box does: the printer's sharing is written through the delegate and its row stays selected.
    int numberOfRowsInTableView();
    QVariant objectValueForTableColumn(const QString& identifier, int row);
    void setObjectValueForTableColumn(const QVariant& value, const QString& identifier, int row);

    /// Decides whether a printer action may run on the acted-on row (selecting a clicked row first).
    bool validateMenuItem(QAction* item);

    /// The menus of the window: the add actions (plusPopUp) and the printer actions (action button and
    /// the table's contextual menu).
    QMenu* addMenu() const { return addMenu_; }
    QMenu* printerMenu() const { return printerMenu_; }

    /// The open panel of the add action that ran last, the rename sheet, and the page-setup sheet while
    /// it is open.
    QFileDialog* panel() const { return panel_; }
    RenamePrinterSheet* renamePrinterWindow() const { return renamePrinterWindow_; }
    QPageSetupDialog* pageSetupSheet() const { return pageSetupSheet_; }

    /// The settings report of the feedback mail.
    std::string settingsReport();

    /// The troubleshooting assistant, made with the window so that it browses from the start.
    AssistantController* assistant() const { return assistant_; }

    /// The maker's addresses shown and opened by the window.
    static const char* const kMakerSiteText;
    static const char* const kMakerSiteURL;
    static const char* const kProductPageText;
    static const char* const kProductPageURL;
    static const char* const kHelpPageURL;
    /// The line shown below "Sharing" while avahi-daemon cannot be reached.
    static const char* const kNotAdvertisedText;

public slots:
    // Status and settings.
    void toggleUseStaticTCPPortCheckbox();
    void toggleStatusBarMenu();
    void toggleNewVersionCheckbox();
    void toggleHideComputerNameCheckbox();
    void switchAction();

    // Virtual printers.
    void saveAsPDFInFolderSelection();
    void showOnMyMacSelection();
    void openWithApplicationSelection();
    void removeVirtualPrinter();
    void renameVirtualPrinterSelection();
    void renameVirtualPrinterOK();
    void renameVirtualPrinterCancel();
    void mailAsPDFSelection();
    void addToiTunesSelection();
    void configureSelectedPrinter();
    void copyLocalPrinter();

    // Links, help, version check, report.
    void helpButton();
    void checkNewVersion();
    void sendFeedback();
    /// Opens the troubleshooting assistant as a sheet on the window.
    void openTroubleshootingAssistant();

protected:
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private slots:
    void tableViewSelectionDidChange();
    void showTableContextMenu(const QPoint& position);
    void openPanelDidEnd(int result);
    void pageLayoutDidEnd(int result);
    void openWithPdfApplication(QAction* item);

private:
    class StoreObserver;
    enum class PanelKind { folder, application };

    void setUpWindow();
    void setUpMenus();
    void popUpBelow(QMenu* menu, QWidget* button);
    void setUpLinks();
    void showImage(QLabel* view, const QPixmap& image, const char* name, QSize size);
    void reloadTable();
    /// Brings the table's model to the delegate's catalogue (the model announces what changed).
    void syncTable();
    void validatePrinterActions();
    /// The line under the service state while printers are served but cannot be advertised.
    void updateAdvertisingLine();

    /// The row a printer action applies to: the clicked printer's row (made the only selected row;
    /// -1 once that printer is gone), else the selected row; -1 for none.
    int actedOnRow();
    /// While a row's menu is open, the printer its actions apply to from now on (a new copy).
    void actedOnPrinterBecomes(const std::string& name);
    int selectedRow() const;
    void selectOnlyRow(int row);
    /// Selects the printer's row, after an edit that removed and added its record again.
    void selectPrinterNamed(const std::string& name);
    /// The printer name of the table's row, or nothing when the row denotes none (or no delegate).
    std::optional<std::string> printerNameAt(int row);

    /// The catalogue edits (naming, adding, renaming, copying) through the delegate; needs one.
    PrinterCatalogueEditor catalogueEditor();

    void showNotVirtualPrinterWarning();
    void showAlertPanel(const QString& message);
    QFileDialog* makeOpenPanel(PanelKind kind);

    std::unique_ptr<Ui::TavrinConfigurationController> ui_;
    TavrinConfigurationControllerDelegate* delegate_ = nullptr;
    PrinterTableModel* model_ = nullptr;
    QLabel* onSwitch_ = nullptr;
    QLabel* advertisingLine_ = nullptr;
    AvahiAvailability* avahi_ = nullptr;

    QPixmap onSwitchImg_;
    QPixmap offSwitchImg_;
    QPixmap redImg_;
    QPixmap greenImg_;

    std::shared_ptr<TavrinPreferences> tavrinPreferences_;
    std::shared_ptr<UserPreferences> userPreferences_;
    std::shared_ptr<StoreObserver> storeObserver_;

    QMenu* addMenu_ = nullptr;
    QMenu* listOfPDFAppMenu_ = nullptr;
    QMenu* printerMenu_ = nullptr;
    QAction* renameAction_ = nullptr;
    QAction* removeAction_ = nullptr;
    QAction* configureAction_ = nullptr;
    QAction* copyAction_ = nullptr;

    int clickedRow_ = -1;
    std::optional<std::string> clickedName_;  // the printer of clickedRow_, while its menu is open
    std::string selectedName_;
    QPointer<QFileDialog> panel_;
    RenamePrinterSheet* renamePrinterWindow_ = nullptr;
    QPointer<QPageSetupDialog> pageSetupSheet_;
    std::unique_ptr<QPrinter> pageSetupPrinter_;
    std::shared_ptr<PrintInfo> pageSetupInfo_;
    std::string configuredPrinterName_;
    AssistantController* assistant_ = nullptr;
};

}  // namespace tavrin
