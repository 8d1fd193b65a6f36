#include "ProStatusBar/TavrinStatusBar.h"

#include <QAction>
#include <QCoreApplication>
#include <QCursor>
#include <QDir>
#include <QIcon>
#include <QMenu>
#include <QPalette>
#include <QPointer>
#include <QProxyStyle>
#include <QSystemTrayIcon>

#include "ProStatusBar/TavrinStatusBarDelegate.h"
#include "common/Log.h"
#include "common/SystemVersion.h"
#include "platform/bundle/Bundle.h"
#include "platform/qtloop/QtTerminationSignal.h"
#include "platform/text/DisplayText.h"

namespace tavrin {

namespace {

// A title as the menu shows it: one line of plain text (a name cannot reorder itself, nor be cut by a
// tab, as a tab starts the shortcut column of a menu item), with each "&" doubled, as Qt otherwise reads
// it as a mnemonic marker.
QString shownTitle(const QString& title) {
    QString text = QString::fromStdString(platform::displayText(title.toStdString()));
    return text.replace(QLatin1Char('&'), QLatin1String("&&"));
}

// A menu taller than the screen scrolls, as long menus do on the platform the item follows, rather than
// spreading its lines over columns (with a few hundred printers "Open Preferences..." would stand in a
// column beyond the screen's edge).
class ScrollingMenuStyle : public QProxyStyle {
public:
    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* returnData) const override {
        if (hint == SH_Menu_Scrollable) {
            return 1;
        }
        return QProxyStyle::styleHint(hint, option, widget, returnData);
    }
};

QStyle* scrollingMenuStyle() {
    static QPointer<ScrollingMenuStyle> style;
    if (!style) {
        style = new ScrollingMenuStyle();
        style->setParent(QCoreApplication::instance());
    }
    return style;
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

QAction* TavrinStatusBar::makeItem(QMenu* menu, const QString& title) {
    auto* item = new QAction(shownTitle(title), menu);
    item->setShortcut(QKeySequence());
    return item;
}

// A line that only informs (the service line, a printer): disabled, so it neither lights up under the
// pointer nor takes a click.
QAction* TavrinStatusBar::makeLine(QMenu* menu, const QString& title) {
    QAction* line = makeItem(menu, title);
    line->setEnabled(false);
    return line;
}

std::unique_ptr<QMenu> TavrinStatusBar::buildMenu() {
    auto menu = std::make_unique<QMenu>(QString::fromLatin1(kMenuTitle));
    menu->setTitle(QString::fromLatin1(kMenuTitle));
    // The two separators below the service line are both shown, as the menu's layout has them.
    menu->setSeparatorsCollapsible(false);
    menu->setStyle(scrollingMenuStyle());
    // The lines that only inform are disabled, but must read well: the style's pale text for disabled
    // items is drawn closer to the normal text.
    QPalette palette = menu->palette();
    const QColor text = palette.color(QPalette::Active, QPalette::Text);
    const QColor base = palette.color(QPalette::Active, QPalette::Base);
    const QColor readable =
        QColor::fromRgbF(text.redF() * 0.6f + base.redF() * 0.4f, text.greenF() * 0.6f + base.greenF() * 0.4f,
                         text.blueF() * 0.6f + base.blueF() * 0.4f);
    for (const QPalette::ColorRole role : {QPalette::Text, QPalette::WindowText, QPalette::ButtonText}) {
        palette.setColor(QPalette::Disabled, role, readable);
    }
    menu->setPalette(palette);
    connect(menu.get(), &QMenu::aboutToShow, this, &TavrinStatusBar::menuWillOpen);

    serviceTitle_ = QStringLiteral("tavrin: %1").arg(serviceText());
    serviceLine_ = makeLine(menu.get(), serviceTitle_);
    menu->addAction(serviceLine_);
    menu->addSeparator();
    menu->addSeparator();
    // Newest first: the lines are appended from the most recently listed printer down.
    QAction* newestLine = nullptr;
    for (auto name = printerNames_.rbegin(); name != printerNames_.rend(); ++name) {
        if (platform::QtTerminationSignal::requested()) {
            break;
        }
        QAction* line = makeLine(menu.get(), *name);
        menu->addAction(line);
        newestLine = newestLine ? newestLine : line;
    }
    if (newestLine) {
        menu->addSeparator();
    }
    openPreferences_ = makeItem(menu.get(), QString::fromLatin1(kOpenPreferencesTitle));
    // The target is whichever object is the application delegate when the item is chosen.
    connect(openPreferences_, &QAction::triggered, this, [] {
        if (const auto delegate = TavrinStatusBarDelegate::applicationDelegate()) {
            delegate->menuActionOpenPreferences();
        }
    });
    menu->addAction(openPreferences_);
    belowSeparators_ = newestLine ? newestLine : openPreferences_;

    return menu;
}

void TavrinStatusBar::enableStatusMenu() {
    TLOG_INFO("Enabling status menu");
    if (isStatusBarOnDisplay()) {
        return;
    }
    menu_ = buildMenu();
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
    serviceLine_ = openPreferences_ = belowSeparators_ = nullptr;
    serviceTitle_.clear();
}

void TavrinStatusBar::menuWillOpen() {
    if (!menu_ || !serviceLine_) {
        return;
    }
    QAction* below = menu_->actions().value(1);
    menu_->removeAction(serviceLine_);
    delete serviceLine_;
    serviceTitle_ = serviceText();
    serviceLine_ = makeLine(menu_.get(), serviceTitle_);
    menu_->insertAction(below, serviceLine_);
}

bool TavrinStatusBar::menuItemExistsFor(const QString& title) const {
    if (!menu_) {
        return false;
    }
    // A separator's title is empty.
    return title.isEmpty() || title == serviceTitle_ || title == QLatin1String(kOpenPreferencesTitle) ||
           listed_.contains(title);
}

void TavrinStatusBar::addMenuItem(const QString& name) {
    if (listed_.contains(name) || name.isEmpty() || name == QLatin1String(kOpenPreferencesTitle) ||
        (menu_ && name == serviceTitle_)) {
        return;
    }
    listed_.insert(name);
    printerNames_.push_back(name);
    if (!menu_) {
        return;
    }
    // The first printer brings the separator above "Open Preferences...".
    if (belowSeparators_ == openPreferences_) {
        belowSeparators_ = menu_->insertSeparator(openPreferences_);
    }
    QAction* line = makeLine(menu_.get(), name);
    menu_->insertAction(belowSeparators_, line);
    belowSeparators_ = line;
}

void TavrinStatusBar::removeMenuItems() {
    printerNames_.clear();
    listed_.clear();
    if (!isStatusBarOnDisplay()) {
        return;
    }
    // A new menu in place of the old, whose lines would go one by one: the item itself stays.
    std::unique_ptr<QMenu> menu = buildMenu();
    statusItem_->setContextMenu(menu.get());
    std::swap(menu_, menu);
}

}  // namespace tavrin
