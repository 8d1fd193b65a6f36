/*
 * The application's delegate: it takes the settings stores and the printer catalogue from
 * ApplicationCore, follows the printer monitor and power notes, runs the version check and starts
 * or stops the status-bar application. It also answers the configuration window's delegate calls.
 * Window edits go to a store setter and a file write; the store's announcement (or the delegate
 * itself) then calls refreshWindow(), which asks the window to redraw. Instances must come from
 * create(), because construct() and the update callbacks need shared_from_this() and
 * weak_from_this(), which only work once a shared_ptr owns the object.
 */
#include "tavrinPro/TavrinProAppDelegate.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QThread>
#include <cctype>
#include <cstdlib>
#include <filesystem>

#include "common/ApplicationCore.h"
#include "common/Log.h"
#include "common/Paths.h"
#include "common/PrinterConfig.h"
#include "common/PrinterList.h"
#include "common/PrinterListQueueSync.h"
#include "common/SystemVersion.h"
#include "common/TavrinPreferences.h"
#include "common/UpdateChecker.h"
#include "common/UserPreferences.h"
#include "platform/apps/Workspace.h"
#include "platform/bundle/Bundle.h"
#include "platform/power/PowerMonitor.h"
#include "platform/text/Trim.h"
#include "tavrinPro/Alerts.h"
#include "tavrinPro/LoginItemHelper.h"
#include "tavrinPro/SettingsFileAlert.h"
#include "tavrinPro/TavrinConfigurationController.h"

namespace tavrin {

namespace fs = std::filesystem;

namespace {

// The offer of a newer version: application-modal, "Yes" the default button.
UpdateChecker::Answer showUpdateOffer() {
    // The parent is whatever window is active when the offer appears; the box blocks the whole
    // application until it is answered.
    QMessageBox alert(QMessageBox::Information, QStringLiteral("tavrin"),
                      QString::fromUtf8(UpdateChecker::kOfferTitle), QMessageBox::NoButton,
                      QApplication::activeWindow());
    alert.setWindowModality(Qt::ApplicationModal);
    alert.setInformativeText(QString::fromUtf8(UpdateChecker::kOfferMessage));
    QPushButton* yes = alert.addButton(QString::fromUtf8(UpdateChecker::kYes), QMessageBox::AcceptRole);
    QPushButton* no = alert.addButton(QString::fromUtf8(UpdateChecker::kNoThankYou), QMessageBox::RejectRole);
    QPushButton* later = alert.addButton(QString::fromUtf8(UpdateChecker::kLater), QMessageBox::ActionRole);
    alert.setDefaultButton(yes);
    alert.setEscapeButton(no);
    Alerts::style(alert);
    alert.exec();
    // Escape counts as a click on "No thank you" (the escape button), so only an explicit "Yes" or
    // "Later" selects those answers; any other outcome falls through to noThankYou.
    QAbstractButton* clicked = alert.clickedButton();
    if (clicked == yes) {
        return UpdateChecker::Answer::yes;
    }
    if (clicked == later) {
        return UpdateChecker::Answer::later;
    }
    return UpdateChecker::Answer::noThankYou;
}

// A sheet: window-modal on `window` (application-modal without one), one "Ok" button, deleted when
// answered. Returns at once.
void showSheet(QWidget* window, QMessageBox::Icon icon, const char* message, const char* informative) {
    // The sheet is opened without waiting, so callers such as the update-check slot return before
    // the user answers.
    Alerts::sheet(window, icon, QString::fromUtf8(message), QString::fromUtf8(informative))->open();
}

// Percent-encodes text for a mailto URL. Letters, digits and "-._~" pass through unchanged; every
// other byte becomes %XX in upper-case hex, so "a b/" gives "a%20b%2F", and a UTF-8 byte 0xC3
// gives "%C3". Casting to unsigned char keeps bytes of 0x80 and above valid input for isalnum.
std::string percentEncoded(const std::string& text) {
    static const char* hex = "0123456789ABCDEF";
    std::string encoded;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (std::isalnum(c) != 0 || c == '-' || c == '.' || c == '_' || c == '~') {
            encoded += static_cast<char>(c);
        } else if (c == '\r' || c == '\n') {
            // Every line break, CRLF or lone, is one CRLF in a mailto body.
            if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
                // Consumes the '\n' of a CRLF pair so that "\r\n" yields a single "%0D%0A" rather
                // than two; a lone "\r" or "\n" gives one "%0D%0A" as well.
                ++i;
            }
            encoded += "%0D%0A";
        } else {
            encoded += '%';
            // High nibble first, then low nibble: 0x2F gives '2' and then 'F'.
            encoded += hex[c >> 4];
            encoded += hex[c & 0x0F];
        }
    }
    return encoded;
}

}  // namespace

// When no bundle path is given, the main bundle's path is used, or the executable's folder if
// there is no bundle. construct() runs only after the shared_ptr owns the object, since
// shared_from_this() throws bad_weak_ptr before that.
std::shared_ptr<TavrinProAppDelegate> TavrinProAppDelegate::create(std::string bundlePath) {
    if (bundlePath.empty()) {
        if (auto bundle = platform::Bundle::mainBundle()) {
            bundlePath = bundle->path();
        } else {
            bundlePath = fs::path(platform::Bundle::executablePath()).parent_path().string();
        }
    }
    std::shared_ptr<TavrinProAppDelegate> delegate(new TavrinProAppDelegate(std::move(bundlePath)));
    delegate->construct();
    return delegate;
}

TavrinProAppDelegate::TavrinProAppDelegate(std::string bundlePath) : bundlePath_(std::move(bundlePath)) {}

TavrinProAppDelegate::~TavrinProAppDelegate() = default;

std::shared_ptr<UpdateChecker> TavrinProAppDelegate::makeUpdateChecker(platform::HttpFetch::Limits limits) {
    // The URL opener holds only a weak reference, so the checker, which the delegate owns, does
    // not keep the delegate alive. Once the delegate is gone, the address opens with no parent
    // window.
    return std::make_shared<UpdateChecker>(
        tavrinPreferences_, &showUpdateOffer,
        [weakSelf = weak_from_this()](const std::string& url) {
            const auto delegate = weakSelf.lock();
            Alerts::openAddress(delegate ? delegate->mainWindow() : nullptr, QString::fromStdString(url));
        },
        limits);
}

void TavrinProAppDelegate::setUpdateFetchLimits(platform::HttpFetch::Limits limits) {
    // A check already fetching keeps the checker it started with.
    updateChecker_ = makeUpdateChecker(limits);
}

// The order matters: the stores come from the core, the checker needs tavrinPreferences_, and the
// catalogue file exists before it is checked against the monitor. The monitor is given this
// delegate here but is not started until launch finishes.
void TavrinProAppDelegate::construct() {
    auto self = shared_from_this();
    core_ = std::make_unique<ApplicationCore>(self, kProcessName);
    tavrinPreferences_ = core_->tavrinPreferences();
    userPreferences_ = core_->userPreferences();
    printerList_ = core_->printerList();
    updateChecker_ = makeUpdateChecker({});
    core_->writeCatalogueWhenMissing();
    printerMonitor_ = KelmPrinterMonitor::create();
    printerMonitor_->setDelegate(std::static_pointer_cast<KelmPrinterMonitorDelegate>(self));
    syncPrinterListWithPrinterMonitor();
}

// Not owned; null means there is no window, and refreshWindow() and mainWindow() both allow for
// that.
void TavrinProAppDelegate::setConfigurationController(TavrinConfigurationController* controller) {
    configurationController_ = controller;
}

void TavrinProAppDelegate::refreshWindow() {
    if (configurationController_ != nullptr) {
        configurationController_->updateDisplayState();
    }
}

// Null while no window is set; the alerts parented on it are then application-modal.
QWidget* TavrinProAppDelegate::mainWindow() const {
    return configurationController_;
}

namespace {
// One handler for the whole process, shared by every delegate instance.
TavrinProAppDelegate::ExitHandler exitHandler = nullptr;
}

void TavrinProAppDelegate::setExitHandler(ExitHandler handler) {
    exitHandler = handler;
}

// The installed handler runs first, then the scheduler subscription is dropped, and only then does
// the core end the process with the same status.
void TavrinProAppDelegate::exitProcess(int status) {
    if (exitHandler != nullptr) {
        exitHandler(status);
    }
    KelmPrinterMonitor::stopFollowingSchedulerEvents();  // cupsd keeps no subscription of ours
    ApplicationCore::endProcess(status);
}

void TavrinProAppDelegate::applicationWillFinishLaunching() {
    TLOG_INFO("applicationWillFinishLaunching was called");
}

// Logging is set up before anything else logs. Unreadable files are offered a fresh start before
// writeMissingFiles(), so a file moved aside is then written again. The automatic version check is
// silent, and the service starts only if the stored `running` value says so.
void TavrinProAppDelegate::applicationDidFinishLaunching() {
    log::setUp(kProcessName);
    TLOG_INFO("applicationDidFinishLaunching was called");
    offerFreshStartForUnreadableFiles();
    core_->writeMissingFiles();
    loginItemHelper_ =
        std::make_shared<LoginItemHelper>((fs::path(bundlePath_) / kLoginItemsFolder).string());
    if (userPreferences_->checkVersion()) {
        runUpdateCheck(false);
    }
    sleepNotifications();
    printerMonitor_->start();
    if (tavrinPreferences_->running()) {
        startService();
    }
}

void TavrinProAppDelegate::offerFreshStartForUnreadableFiles() {
    // Acts only on an unreadable file whose fresh start the user accepts. If moving the file aside
    // fails, the alert shows the file's path and its write problem. The generic parameter lets
    // each store pass its own move closure.
    auto offer = [this](const SettingsFile& file, auto moveFileAside) {
        if (file.state() != SettingsFile::State::unreadable ||
            !SettingsFileAlert::offerFreshStart(mainWindow(), file.path(), file.readProblem())) {
            return;
        }
        if (!moveFileAside()) {
            SettingsFileAlert::showFailedMove(mainWindow(), file.path(), file.writeProblem());
        }
    };
    offer(printerList_->file(), [this] { return printerList_->moveFileAside(); });
    offer(tavrinPreferences_->file(), [this] { return tavrinPreferences_->moveFileAside(); });
    offer(userPreferences_->file(), [this] { return userPreferences_->moveFileAside(); });
}

void TavrinProAppDelegate::receiveSleepNote(const std::string& notificationName) {
    TLOG_INFO("receiveSleepNote: {}", notificationName);
}

void TavrinProAppDelegate::receiveWakeNote(const std::string& notificationName) {
    TLOG_INFO("receiveWakeNote: {}", notificationName);
}

void TavrinProAppDelegate::sleepNotifications() {
    powerMonitor_ = std::make_unique<platform::PowerMonitor>();
    powerMonitor_->start(std::static_pointer_cast<platform::PowerMonitorDelegate>(shared_from_this()));
}

void TavrinProAppDelegate::menuActionStopTavrin() {
    TLOG_INFO("Received request to stop tavrin");
    exitProcess(0);
}

void TavrinProAppDelegate::menuActionOpenPreferences() {
    TLOG_INFO("Received request to display main window");
}

// Resets the settings, then deletes the user support folder, ignoring any error through the
// error_code overload. The OK alert blocks until it is answered, and then the process exits with
// status 0.
void TavrinProAppDelegate::resetButtonPush() {
    core_->resetSettings();
    std::error_code ignored;
    fs::remove_all(Paths::resolve(kUserSupportFolder), ignored);
    QMessageBox alert(QMessageBox::Information, QStringLiteral("tavrin"), QStringLiteral("Reset completed"),
                      QMessageBox::NoButton, mainWindow());
    alert.setWindowModality(Qt::ApplicationModal);
    alert.setInformativeText(QString::fromUtf8(ApplicationCore::kResetMessage));
    alert.addButton(QStringLiteral("OK"), QMessageBox::AcceptRole);
    Alerts::style(alert);
    alert.exec();
    exitProcess(0);
}

// The name is trimmed before it is stored. The file is written only when the record was both added
// and writeToFile is set, but the window is refreshed in every case, including when the record is
// null.
void TavrinProAppDelegate::addPrinterWithName(const std::string& name,
                                              const std::shared_ptr<PrinterConfig>& printerConfig,
                                              bool writeToFile) {
    const std::string trimmed = trimmedName(name);
    TLOG_INFO("Adding printer with printerConfig class: {} to printer list",
              printerConfig ? "PrinterConfig" : "(null)");
    // A record that could not be unarchived adds nothing (the catalogue refuses a missing record).
    const bool added = printerConfig && printerList_->addPrinterToList(trimmed, *printerConfig);
    if (added && writeToFile) {
        printerList_->writePrinterList();
    }
    TLOG_INFO("Printer {} added to printer list", trimmed);
    refreshWindow();
}

// Passes the catalogue and the monitor to PrinterListQueueSync once during construction, before
// the monitor has been started.
void TavrinProAppDelegate::syncPrinterListWithPrinterMonitor() {
    PrinterListQueueSync::removeVanishedQueues(*printerList_, *printerMonitor_);
}

// A printer already in the catalogue keeps its record. A new queue gets a local record, using its
// name for both arguments, with sharing on, and is written to the catalogue file at once.
void TavrinProAppDelegate::printerMonitorDidAddPrinterWithName(KelmPrinterMonitor&, const std::string& name) {
    if (printerList_->isPrinterInList(name)) {
        return;
    }
    TLOG_INFO("adding printer from printer monitor into printerList: {}", name);
    auto record = PrinterConfig::createLocalPrinterWithName(name, name);
    record->setSharing(true);
    addPrinterWithName(name, record, true);
}

// Always writes the catalogue file, even when the name was not in it.
void TavrinProAppDelegate::printerMonitorDidRemovePrinterWithName(KelmPrinterMonitor&,
                                                                  const std::string& name) {
    TLOG_INFO("removing printer per printer monitor from printerList: {}", name);
    removePrinterWithName(name, true);
}

// Each store announcement just redraws the window; the three handlers below do the same.
void TavrinProAppDelegate::preferencesDidChange(TavrinPreferences&) {
    refreshWindow();
}

void TavrinProAppDelegate::userPreferencesDidChange(UserPreferences&) {
    refreshWindow();
}

void TavrinProAppDelegate::printerListDidChange(PrinterList&) {
    refreshWindow();
}

// A failed write shows the file's path and its write problem; the three write-failure handlers
// share this form.
void TavrinProAppDelegate::preferencesWriteDidFail(TavrinPreferences& preferences) {
    SettingsFileAlert::showFailedWrite(mainWindow(), preferences.file().path(),
                                       preferences.file().writeProblem());
}

void TavrinProAppDelegate::userPreferencesWriteDidFail(UserPreferences& preferences) {
    SettingsFileAlert::showFailedWrite(mainWindow(), preferences.file().path(),
                                       preferences.file().writeProblem());
}

void TavrinProAppDelegate::printerListWriteDidFail(PrinterList& printerList) {
    SettingsFileAlert::showFailedWrite(mainWindow(), printerList.file().path(),
                                       printerList.file().writeProblem());
}

// Closing the window stops nothing and writes nothing.
void TavrinProAppDelegate::configurationWindowClosed() {}

bool TavrinProAppDelegate::isServiceRunning() {
    return tavrinPreferences_->running();
}

void TavrinProAppDelegate::checkForNewVersion() {
    runUpdateCheck(true);
}

// `fetched` is shared by the worker thread and the finished slot. The thread captures its own copy
// of updateChecker_, so a later setUpdateFetchLimits() cannot swap the checker mid-fetch. Because
// the slot's context object is the application, it runs on the main thread.
void TavrinProAppDelegate::runUpdateCheck(bool onRequest) {
    UpdateChecker::logCheckStart();
    // The fetch may take seconds on a poor network: it runs on a thread of its own, and the answer is
    // handled on the main loop, where the settings and the alerts live.
    auto fetched = std::make_shared<UpdateChecker::Fetched>();
    QThread* thread =
        QThread::create([fetched, checker = updateChecker_] { *fetched = checker->fetchVersionFile(); });
    QObject::connect(thread, &QThread::finished, QCoreApplication::instance(),
                     [weakSelf = weak_from_this(), fetched, thread, onRequest] {
                         // The thread object is deleted from the event loop once its finished
                         // signal has been handled.
                         thread->deleteLater();
                         const auto self = weakSelf.lock();
                         // Nothing more is shown if the delegate is gone, if checkFetchedVersion()
                         // returns true, or if the check was automatic. Only a check the user
                         // asked for reports a failure or the absence of a new version.
                         if (!self || self->updateChecker_->checkFetchedVersion(*fetched) || !onRequest) {
                             return;
                         }
                         if (fetched->text.empty()) {
                             const std::string reason =
                                 "The check for a new version could not be made: " + fetched->error + ".";
                             showSheet(self->mainWindow(), QMessageBox::Warning, "New version verification",
                                       reason.c_str());
                         } else {
                             showSheet(self->mainWindow(), QMessageBox::Information,
                                       "New version verification", "There is no new version available.");
                         }
                     });
    thread->start();
}

// Writes first and then re-reads: if the write failed, the store holds the on-disk value, so the
// status application is left alone. Otherwise a registered status application is started if it is
// not running, and an unregistered one is registered as a login item.
void TavrinProAppDelegate::startService() {
    tavrinPreferences_->setRunning(true);
    tavrinPreferences_->writePreferences();
    // After a failed write the store holds what is on disk: the status application follows that.
    if (!tavrinPreferences_->running()) {
        refreshWindow();
        return;
    }
    if (loginItemHelper_->checkStatusOfApp(kStatusAppName)) {
        if (!loginItemHelper_->isAppRunning(kStatusAppName)) {
            loginItemHelper_->startApp(kStatusAppName);
        }
    } else {
        TLOG_INFO("Registering app as login item");
        loginItemHelper_->registerLoginItem(kStatusAppName, true);
    }
    refreshWindow();
}

// The login item is removed only if `running` is false after the write; a failed write that leaves
// the file's true value keeps it registered.
void TavrinProAppDelegate::stopService() {
    tavrinPreferences_->setRunning(false);
    tavrinPreferences_->writePreferences();
    if (!tavrinPreferences_->running()) {
        loginItemHelper_->unregisterLoginItem(kStatusAppName);
    }
    refreshWindow();
}

// The setters do not refresh the window themselves; the store's change announcement does.
void TavrinProAppDelegate::setStaticTCPPortEnabled(bool enabled) {
    tavrinPreferences_->setUseStaticTCPPort(enabled);
    tavrinPreferences_->writePreferences();
}

void TavrinProAppDelegate::setStatusBarEnabled(bool enabled) {
    userPreferences_->setStatusBarEnabled(enabled);
    userPreferences_->writePreferences();
}

void TavrinProAppDelegate::setVersionCheckEnabled(bool enabled) {
    userPreferences_->setCheckVersion(enabled);
    userPreferences_->writePreferences();
}

void TavrinProAppDelegate::setComputerNameHidden(bool hidden) {
    tavrinPreferences_->setHideComputerName(hidden);
    tavrinPreferences_->writePreferences();
}

// Unarchives the data; if the result is a null record, the overload above adds nothing.
void TavrinProAppDelegate::addPrinterWithName(const std::string& name, const std::string& printerConfigData,
                                              bool writeToFile) {
    addPrinterWithName(name, PrinterConfig::createWithArchive(printerConfigData), writeToFile);
}

bool TavrinProAppDelegate::isPrinterInList(const std::string& name) {
    return printerList_->isPrinterInList(name);
}

std::vector<std::string> TavrinProAppDelegate::printerNames() {
    return printerList_->getPrinterNames();
}

std::shared_ptr<PrinterConfig> TavrinProAppDelegate::getPrinterConfigByName(const std::string& name) {
    return printerList_->getPrinterConfigByName(name);
}

// The name is used exactly as given and is not trimmed, unlike in addPrinterWithName.
void TavrinProAppDelegate::removePrinterWithName(const std::string& name, bool writeToFile) {
    TLOG_INFO("Printer {} removed", name);
    printerList_->removePrinterFromList(name);
    if (writeToFile) {
        printerList_->writePrinterList();
    }
    refreshWindow();
}

// Prefixes three status lines, for example "OSX: <system>\ntavrin Service: Stopped\ntavrin PRO:
// <app>\n", followed by the caller's text.
std::string TavrinProAppDelegate::feedbackBody(const std::string& text) {
    return fmt::format("OSX: {}\ntavrin Service: {}\ntavrin PRO: {}\n",
                       SystemVersion::text(SystemVersion::currentSystemVersion()),
                       isServiceRunning() ? "Running" : "Stopped",
                       SystemVersion::text(SystemVersion::currentApplicationVersion())) +
           text;
}

// "Feedback" contains only letters, so the subject stays as it is; the body's line breaks become
// "%0D%0A".
std::string TavrinProAppDelegate::feedbackUrl(const std::string& body) {
    return std::string("mailto:") + kSupportAddress + "?subject=" + percentEncoded("Feedback") +
           "&body=" + percentEncoded(body);
}

// When the system cannot open the URL, the full URL is logged and an error sheet is shown.
void TavrinProAppDelegate::sendFeedbackByMail(const std::string& text) {
    const std::string url = feedbackUrl(feedbackBody(text));
    if (!platform::Workspace::openUrl(url)) {
        TLOG_INFO("Feedback URL with error: {}", url);
        showSheet(mainWindow(), QMessageBox::Critical, "Tavrin encountered an error.",
                  "It could not open an appropriate email composition window.");
    }
}

// Trims the name with platform::trimWhitespace and returns the result as a new string.
std::string TavrinProAppDelegate::trimmedName(const std::string& name) {
    return std::string(platform::trimWhitespace(name));
}

}  // namespace tavrin
