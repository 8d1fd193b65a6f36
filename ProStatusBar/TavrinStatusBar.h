#pragma once

#include <QObject>
#include <QString>
#include <memory>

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
/// line per shared printer (the most recently added first), a separator once a printer line exists,
/// and "Open Preferences...". Printer lines live only in the current menu: hiding the item drops them.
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

    /// Shows the item with a new menu holding only the fixed items, the service line carrying the
    /// "tavrin: " prefix until the menu first opens. Logs "Enabling status menu" and does nothing more
    /// when the item is already shown.
    void enableStatusMenu();
    /// Removes the item and its menu. Logs "Disabling status menu" and does nothing more when hidden.
    void disableStatusMenu();
    bool isStatusBarOnDisplay() const { return statusItem_ != nullptr; }

    /// Adds a disabled line for the printer just below the two separators, unless an item of the menu
    /// already has that title; nothing while the item is hidden.
    void addMenuItem(const QString& name);
    /// Whether an item of the current menu has exactly this title (case-sensitive); false while hidden.
    bool menuItemExistsFor(const QString& title) const;

    /// The item and its menu while shown, nullptr while hidden.
    QSystemTrayIcon* statusItem() const { return statusItem_.get(); }
    QMenu* menu() const { return menu_.get(); }
    /// An item's title as the menu shows it (the text without Qt's mnemonic escapes).
    static QString titleOf(const QAction* item);

    /// Called each time the menu is about to open: replaces the service line by the current state.
    void menuWillOpen();

private:
    static QString serviceText();
    QAction* makeItem(const QString& title);
    void openMenuAtCursor();

    std::unique_ptr<QMenu> menu_;
    std::unique_ptr<QSystemTrayIcon> statusItem_;
};

}  // namespace tavrin
