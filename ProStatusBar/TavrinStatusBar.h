#pragma once

#include <QObject>
#include <QSet>
#include <QString>
#include <memory>
#include <vector>

class QAction;
class QMenu;
class QSystemTrayIcon;

namespace tavrin {

/// The status-bar item in the desktop's tray and the menu that drops down from it (QSystemTrayIcon
/// with a QMenu). It decides nothing by itself: the application delegate shows and hides it and names
/// the printers to list; the menu asks the application delegate (TavrinStatusBarDelegate) whether the
/// service runs and sends it "Open Preferences...".
///
/// The menu, titled "tavrin", holds from top to bottom: the service line, two separators, one disabled
/// line per listed printer (the most recently added first), a separator once a printer line exists,
/// and "Open Preferences...". The printers listed are kept while the item is hidden, so whenever the
/// item shows, its menu lists them. Every name is shown as one line of plain text. Listing n printers
/// costs time linear in n in this class (Qt's own QWidget::insertAction scans the menu's actions).
/// Main thread only.
class TavrinStatusBar : public QObject {
    Q_OBJECT

public:
    static constexpr const char* kMenuTitle = "tavrin";
    static constexpr const char* kOpenPreferencesTitle = "Open Preferences...";
    /// The image of the item, looked up in the bundle's Resources folder.
    static constexpr const char* kImageName = "tavrinPROStatusBar";

    /// Creates no item: the application starts hidden.
    TavrinStatusBar();
    ~TavrinStatusBar() override;

    /// Shows the item with a new menu holding the fixed items and a line for every printer listed, the
    /// service line carrying the "tavrin: " prefix until the menu first opens. Logs "Enabling status
    /// menu" and does nothing more when the item is already shown. Stops adding lines once SIGTERM has
    /// arrived (the process is about to end).
    void enableStatusMenu();
    /// Removes the item and its menu; the printers listed stay listed for the next showing. Logs
    /// "Disabling status menu" and does nothing more when hidden.
    void disableStatusMenu();
    bool isStatusBarOnDisplay() const { return statusItem_ != nullptr; }

    /// Lists the printer: a disabled line just below the two separators, unless the name is already
    /// listed or is the title of a fixed item of the menu ("Open Preferences...", the service line
    /// while shown, "" as a separator's). While the item is hidden the printer is only remembered.
    void addMenuItem(const QString& name);
    /// Forgets every printer listed; a shown item stays shown, with a new menu of the fixed items only.
    void removeMenuItems();
    /// Whether an item of the current menu has exactly this title (case-sensitive); false while hidden.
    /// A printer line's title is the name it was listed with.
    bool menuItemExistsFor(const QString& title) const;

    /// The item and its menu while shown, nullptr while hidden.
    QSystemTrayIcon* statusItem() const { return statusItem_.get(); }
    QMenu* menu() const { return menu_.get(); }
    /// An item's text as the menu shows it (without Qt's mnemonic escapes).
    static QString titleOf(const QAction* item);

    /// Called each time the menu is about to open: replaces the service line by the current state.
    void menuWillOpen();

private:
    static QString serviceText();
    QAction* makeItem(QMenu* menu, const QString& title);
    QAction* makeLine(QMenu* menu, const QString& title);
    std::unique_ptr<QMenu> buildMenu();
    void openMenuAtCursor();

    std::unique_ptr<QMenu> menu_;
    std::unique_ptr<QSystemTrayIcon> statusItem_;
    // The menu's items that lines are placed by: its service line, "Open Preferences...", and the
    // item just below the two separators (the newest printer line, or "Open Preferences...").
    QAction* serviceLine_ = nullptr;
    QString serviceTitle_;
    QAction* openPreferences_ = nullptr;
    QAction* belowSeparators_ = nullptr;
    // The printers listed, oldest first, and the same names for look-ups.
    std::vector<QString> printerNames_;
    QSet<QString> listed_;
};

}  // namespace tavrin
