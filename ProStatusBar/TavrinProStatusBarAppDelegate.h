#pragma once

#include <memory>
#include <optional>
#include <string>

#include "ProStatusBar/TavrinStatusBarDelegate.h"
#include "common/ApplicationCoreDelegate.h"
#include "platform/filewatch/FileWatcher.h"

namespace tavrin {

class ApplicationCore;
class PrinterConfig;
class PrinterList;
class TavrinPreferences;
class TavrinStatusBar;
class UserPreferences;

/// The status-bar application: follows the three shared property lists (product settings, user
/// settings, printer catalogue) and shows the status item while the service runs and the user wants
/// the item, listing the shared printers in its menu. It never writes the lists: it only creates a
/// missing one empty before watching it (and the reset action deletes the two settings files). It
/// ends itself (exit status 0) when its own bundle or the configuration application's bundle changes
/// on disk. One instance per process, on the main thread.
class TavrinProStatusBarAppDelegate : public std::enable_shared_from_this<TavrinProStatusBarAppDelegate>,
                                      public TavrinStatusBarDelegate,
                                      public ApplicationCoreDelegate,
                                      public platform::FileWatcherDelegate {
public:
    /// The bundle name of this application, whose changes end it; also its process name (its log).
    static constexpr const char* kBundleName = "TavrinProStatus";

    /// Takes the process's three stores (system scope), observes them and creates the status menu,
    /// hidden. Needs the QApplication.
    static std::shared_ptr<TavrinProStatusBarAppDelegate> create();
    ~TavrinProStatusBarAppDelegate() override;

    /// Logging, file watching, the first listing of the printers, the first showing or hiding.
    void applicationDidFinishLaunching();
    /// True while the service is off: then closing the last window ends the application.
    bool applicationShouldTerminateAfterLastWindowClosed() const;

    /// `running` of the product settings; the setter changes memory only.
    bool isRunning() const override;
    void setRunning(bool running);

    /// Starts, detached, the first application bundle enclosing this program's executable path (the
    /// first process argument) other than "TavrinProStatus.app"; logs "No app found to launch." when
    /// there is none.
    void menuActionOpenPreferences() override;
    /// Removes the product and user settings files, tells the user with an alert and ends the process
    /// with status 0.
    void resetButtonPush();

    /// The application core's watches (ApplicationCore::startMonitoringFiles), logged as this
    /// application's; the configuration application's bundle (ApplicationCore::kConfigurationBundleName)
    /// ends it too.
    void startMonitoringFiles();
    void fileWatcherDidReceiveEvent(platform::FileWatcher& watcher, const std::string& kind,
                                    const std::string& path) override;
    /// Ends the process with status 0.
    [[noreturn]] void applicationBundleDidChange() override;

    /// Lists the printer (name trimmed of white space: Unicode Zs and the tab) in the catalogue in
    /// memory and, when it is shared, in the menu.
    void addPrinterWithName(const std::string& name, const std::shared_ptr<PrinterConfig>& printerConfig);
    /// Shows the item when the service runs and the user wants the item, hides it otherwise.
    void updateStatusBar();

    void preferencesDidChange(TavrinPreferences& preferences) override;
    void userPreferencesDidChange(UserPreferences& preferences) override;
    /// Lists the catalogue's shared printers anew, in the menu of a shown item or for its next showing;
    /// the item stays shown or hidden as it was, then follows the settings.
    void printerListDidChange(PrinterList& printerList) override;

    TavrinStatusBar& statusBar() const { return *statusBar_; }

    /// The bundle "Open Preferences..." starts for this executable path: the innermost enclosing ".app"
    /// folder not named "TavrinProStatus.app"; nothing when there is none.
    static std::optional<std::string> applicationToLaunch(const std::string& executablePath);

private:
    TavrinProStatusBarAppDelegate();
    void init();
    [[noreturn]] static void exitProcess(int status);

    std::unique_ptr<ApplicationCore> core_;
    std::shared_ptr<TavrinPreferences> tavrinPreferences_;
    std::shared_ptr<UserPreferences> userPreferences_;
    std::shared_ptr<PrinterList> printerList_;
    std::unique_ptr<TavrinStatusBar> statusBar_;
};

}  // namespace tavrin
