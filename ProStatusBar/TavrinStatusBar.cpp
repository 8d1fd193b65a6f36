#include "ProStatusBar/TavrinStatusBar.h"

#include <QAction>
#include <QCursor>
#include <QDir>
#include <QIcon>
#include <QMenu>
#include <QSystemTrayIcon>

#include "ProStatusBar/TavrinStatusBarDelegate.h"
#include "common/Log.h"
#include "common/SystemVersion.h"
#include "platform/bundle/Bundle.h"

namespace tavrin {

namespace {

// Qt reads "&" in an item's text as a mnemonic marker; a title shows as it is when each "&" is doubled.
QString escapedTitle(const QString& title) {
    QString text = title;
    return text.replace(QLatin1Char('&'), QLatin1String("&&"));
}

// The item's image: every file of the bundle's Resources folder named after the image, one per size
// ("tavrinPROStatusBar.svg", "tavrinPROStatusBar-22.png"...), so the tray picks the one that fits.
QIcon statusImage() {
    const auto bundle = platform::Bundle::mainBundle();
    if (!bundle) {
        return {};
    }
    const QDir resources(QString::fromStdString(bundle->resourcesPath()));
    const QString name = QString::fromLatin1(TavrinStatusBar::kImageName);
    QIcon icon;
    for (const QString& file : resources.entryList({name + ".*", name + "-*.*"}, QDir::Files, QDir::Name)) {
        icon.addFile(resources.filePath(file));
    }
    return icon;
}

}  // namespace

TavrinStatusBar::TavrinStatusBar() = default;

TavrinStatusBar::~TavrinStatusBar() = default;

QString TavrinStatusBar::serviceText() {
    const auto delegate = TavrinStatusBarDelegate::applicationDelegate();
    const char* word = delegate && delegate->isRunning() ? "on" : "off";
    return QStringLiteral("Service: %1 (%2)")
        .arg(QLatin1String(word),
             QString::fromStdString(SystemVersion::text(SystemVersion::currentApplicationVersion())));
}

QString TavrinStatusBar::titleOf(const QAction* item) {
    QString text = item->text();
    return text.replace(QLatin1String("&&"), QLatin1String("&"));
}

QAction* TavrinStatusBar::makeItem(const QString& title) {
    auto* item = new QAction(escapedTitle(title), menu_.get());
    item->setShortcut(QKeySequence());
    return item;
}

void TavrinStatusBar::enableStatusMenu() {
    TLOG_INFO("Enabling status menu");
    if (isStatusBarOnDisplay()) {
        return;
    }
    menu_ = std::make_unique<QMenu>(QString::fromLatin1(kMenuTitle));
    menu_->setTitle(QString::fromLatin1(kMenuTitle));
    connect(menu_.get(), &QMenu::aboutToShow, this, &TavrinStatusBar::menuWillOpen);

    menu_->addAction(makeItem(QStringLiteral("tavrin: %1").arg(serviceText())));
    menu_->addSeparator();
    menu_->addSeparator();
    QAction* openPreferences = makeItem(QString::fromLatin1(kOpenPreferencesTitle));
    // The target is whichever object is the application delegate when the item is chosen.
    connect(openPreferences, &QAction::triggered, this, [] {
        if (const auto delegate = TavrinStatusBarDelegate::applicationDelegate()) {
            delegate->menuActionOpenPreferences();
        }
    });
    menu_->addAction(openPreferences);

    statusItem_ = std::make_unique<QSystemTrayIcon>(statusImage());
    statusItem_->setContextMenu(menu_.get());
    // A click on the item opens its menu, as a right click does.
    connect(statusItem_.get(), &QSystemTrayIcon::activated, this,
            [this](QSystemTrayIcon::ActivationReason reason) {
                if (reason == QSystemTrayIcon::Trigger) {
                    openMenuAtCursor();
                }
            });
    statusItem_->show();
}

void TavrinStatusBar::openMenuAtCursor() {
    if (menu_ && !menu_->isVisible()) {
        menu_->popup(QCursor::pos());
    }
}

void TavrinStatusBar::disableStatusMenu() {
    TLOG_INFO("Disabling status menu");
    if (!isStatusBarOnDisplay()) {
        return;
    }
    statusItem_->hide();
    statusItem_.reset();
    menu_.reset();
}

void TavrinStatusBar::menuWillOpen() {
    if (!menu_) {
        return;
    }
    const QList<QAction*> items = menu_->actions();
    if (!items.isEmpty()) {
        menu_->removeAction(items.first());
        delete items.first();
    }
    QAction* serviceLine = makeItem(serviceText());
    const QList<QAction*> rest = menu_->actions();
    menu_->insertAction(rest.isEmpty() ? nullptr : rest.first(), serviceLine);
}

bool TavrinStatusBar::menuItemExistsFor(const QString& title) const {
    if (!menu_) {
        return false;
    }
    for (const QAction* item : menu_->actions()) {
        if (titleOf(item) == title) {
            return true;
        }
    }
    return false;
}

void TavrinStatusBar::addMenuItem(const QString& name) {
    if (!menu_ || menuItemExistsFor(name)) {
        return;
    }
    const QList<QAction*> items = menu_->actions();
    // Exactly the four fixed items: the first printer brings the separator above "Open Preferences...".
    if (items.size() == 4) {
        menu_->insertSeparator(items.at(3));
    }
    QAction* line = makeItem(name);
    line->setEnabled(false);
    menu_->insertAction(menu_->actions().at(3), line);
}

}  // namespace tavrin
