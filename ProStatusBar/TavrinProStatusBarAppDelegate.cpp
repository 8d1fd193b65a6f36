/*
 * Runs the status-bar application around one ApplicationCore: create() builds the delegate, then
 * init() takes the product settings, user settings and printer catalogue from the core and makes a
 * hidden status bar. applicationDidFinishLaunching starts logging and file watching, reads the
 * catalogue and decides whether the item shows. The change callbacks rebuild the printer lines or
 * re-decide visibility, and each ends in updateStatusBar. A bundle change, or a settings reset
 * once its alert is dismissed, ends the process with status 0.
 */
#include "ProStatusBar/TavrinProStatusBarAppDelegate.h"

#include <QMessageBox>
#include <QString>

#include "ProStatusBar/TavrinStatusBar.h"
#include "common/ApplicationCore.h"
#include "common/Log.h"
#include "common/PrinterConfig.h"
#include "common/PrinterList.h"
#include "common/TavrinPreferences.h"
#include "common/UserPreferences.h"
#include "platform/apps/Applications.h"
#include "platform/bundle/Bundle.h"
#include "platform/files/PathName.h"
#include "platform/qtloop/QtTerminationSignal.h"
#include "platform/text/Trim.h"

namespace tavrin {

std::shared_ptr<TavrinProStatusBarAppDelegate> TavrinProStatusBarAppDelegate::create() {
    // The constructor is private, so std::make_shared cannot reach it; `new` inside the class can.
    std::shared_ptr<TavrinProStatusBarAppDelegate> delegate(new TavrinProStatusBarAppDelegate());
    // init() calls shared_from_this(), which needs an owning shared_ptr to exist already; it would
    // throw std::bad_weak_ptr in the constructor.
    delegate->init();
    return delegate;
}

TavrinProStatusBarAppDelegate::TavrinProStatusBarAppDelegate() = default;

TavrinProStatusBarAppDelegate::~TavrinProStatusBarAppDelegate() = default;

void TavrinProStatusBarAppDelegate::init() {
    core_ = std::make_unique<ApplicationCore>(shared_from_this(), kBundleName);
    tavrinPreferences_ = core_->tavrinPreferences();
    userPreferences_ = core_->userPreferences();
    printerList_ = core_->printerList();
    statusBar_ = std::make_unique<TavrinStatusBar>();
}

void TavrinProStatusBarAppDelegate::applicationDidFinishLaunching() {
    ApplicationCore::startLogging(kBundleName, TLOG_SITE);
    TLOG_INFO("applicationDidFinishLaunching was called");
    startMonitoringFiles();
    printerList_->readPrinterList();
    // updateStatusBar below checks the same condition again, and enableStatusMenu returns at once
    // when the item is already shown, so the second call changes nothing.
    if (isRunning() && userPreferences_->statusBarEnabled()) {
        statusBar_->enableStatusMenu();
    }
    updateStatusBar();
}

bool TavrinProStatusBarAppDelegate::applicationShouldTerminateAfterLastWindowClosed() const {
    // While the service runs, the tray item alone keeps the process alive, even after its last
    // window closes.
    return !isRunning();
}

bool TavrinProStatusBarAppDelegate::isRunning() const {
    return tavrinPreferences_->running();
}

void TavrinProStatusBarAppDelegate::setRunning(bool running) {
    tavrinPreferences_->setRunning(running);
}

void TavrinProStatusBarAppDelegate::startMonitoringFiles() {
    // The watcher shares ownership of this object through its FileWatcherDelegate base.
    core_->startMonitoringFiles(std::static_pointer_cast<platform::FileWatcherDelegate>(shared_from_this()),
                                TLOG_SITE);
}

void TavrinProStatusBarAppDelegate::fileWatcherDidReceiveEvent(platform::FileWatcher&,
                                                               const std::string& kind,
                                                               const std::string& path) {
    core_->dispatchFileEvent(kind, path, TLOG_SITE);
}

void TavrinProStatusBarAppDelegate::applicationBundleDidChange() {
    exitProcess(0);
}

void TavrinProStatusBarAppDelegate::preferencesDidChange(TavrinPreferences&) {
    updateStatusBar();
}

void TavrinProStatusBarAppDelegate::userPreferencesDidChange(UserPreferences&) {
    updateStatusBar();
}

void TavrinProStatusBarAppDelegate::printerListDidChange(PrinterList&) {
    // The menu is rebuilt while the item stays as it is: a tray keeps an empty slot for an item shown
    // and hidden again, and an item shown whatever the settings say would flash up unwanted.
    statusBar_->removeMenuItems();
    for (const std::string& name : printerList_->getPrinterNames()) {
        // A large catalogue takes a while: SIGTERM ends the process without waiting for the rest.
        if (platform::QtTerminationSignal::requested()) {
            return;
        }
        TLOG_INFO("Adding printer '{}' into list at startup", name);
        // A listed name with no configuration is skipped, not treated as an error.
        if (const auto printerConfig = printerList_->getPrinterConfigByName(name)) {
            addPrinterWithName(name, printerConfig);
        }
    }
    updateStatusBar();
}

void TavrinProStatusBarAppDelegate::addPrinterWithName(const std::string& name,
                                                       const std::shared_ptr<PrinterConfig>& printerConfig) {
    // The trimmed name is used for both the catalogue and the menu, so " Office\t" is listed as
    // "Office"; addMenuItem ignores a name already in the menu.
    const std::string printerName(platform::trimWhitespace(name));
    TLOG_INFO("Adding printer with printerConfig class: {} to printer list", "PrinterConfig");
    printerList_->addPrinterToList(printerName, *printerConfig);
    TLOG_INFO("Printer {} added to printer list", printerName);
    // A printer that is not shared still enters the catalogue but gets no menu line.
    if (printerConfig->isSharingEnabled()) {
        statusBar_->addMenuItem(QString::fromStdString(printerName));
    }
}

void TavrinProStatusBarAppDelegate::updateStatusBar() {
    // Both conditions must hold: with the service running but the user's item setting off, the
    // item is hidden.
    if (isRunning() && userPreferences_->statusBarEnabled()) {
        statusBar_->enableStatusMenu();
    } else {
        statusBar_->disableStatusMenu();
    }
}

std::optional<std::string> TavrinProStatusBarAppDelegate::applicationToLaunch(
    const std::string& executablePath) {
    // For example, "TavrinProStatus.app", the bundle that is never launched.
    const std::string ownBundle = std::string(kBundleName) + ".app";
    for (const std::string& bundle : platform::Bundle::enclosingBundlePaths(executablePath)) {
        // The first enclosing bundle with another name wins; for
        // `.../Tavrin.app/Contents/Helpers/TavrinProStatus.app/Contents/MacOS/x`,
        // TavrinProStatus.app is skipped and Tavrin.app is returned.
        if (platform::PathName::lastComponent(bundle) != ownBundle) {
            return bundle;
        }
    }
    return std::nullopt;
}

void TavrinProStatusBarAppDelegate::menuActionOpenPreferences() {
    TLOG_INFO("Received request to display main window");
    const auto application = applicationToLaunch(platform::Bundle::invocationPath());
    if (!application) {
        TLOG_INFO("No app found to launch.");
        return;
    }
    TLOG_INFO("Launching app at path: {}", *application);
    // Started detached, in the background; the result is not examined.
    platform::Applications::launch(*application);
}

void TavrinProStatusBarAppDelegate::resetButtonPush() {
    // The settings are reset before the alert, so by the time the user reads it the reset is
    // already done.
    core_->resetSettings();
    // The alert's title is its window title and its bold text; the message follows it.
    QMessageBox alert(QMessageBox::Information, QStringLiteral("Reset completed"),
                      QStringLiteral("Reset completed"), QMessageBox::Ok);
    alert.setInformativeText(QString::fromUtf8(ApplicationCore::kResetMessage));
    alert.setWindowModality(Qt::ApplicationModal);
    // exec() blocks until OK is pressed; only then does the process end.
    alert.exec();
    exitProcess(0);
}

void TavrinProStatusBarAppDelegate::exitProcess(int status) {
    // Never returns; callers declared [[noreturn]] rely on this.
    ApplicationCore::endProcess(status);
}

}  // namespace tavrin
