#pragma once

#include <memory>
#include <string>
#include <vector>

#include "common/ApplicationCoreDelegate.h"
#include "common/KelmPrinterMonitor.h"
#include "platform/net/HttpFetch.h"
#include "platform/power/PowerMonitorDelegate.h"
#include "tavrinPro/TavrinConfigurationControllerDelegate.h"

class QWidget;

namespace tavrin {

class ApplicationCore;
class LoginItemHelper;
class PrinterConfig;
class PrinterList;
class TavrinConfigurationController;
class TavrinPreferences;
class UpdateChecker;
class UserPreferences;

namespace platform {
class PowerMonitor;
}

/// The configuration application's state and behaviour: the product settings, the user settings, the
/// printer catalogue, the printer monitor, the login-item helper and the update checker. It runs the
/// launch sequence, switches the print service on and off (by writing `running` and by registering,
/// launching and terminating the status-bar application), keeps the catalogue in step with the CUPS
/// queues, serves the configuration window through TavrinConfigurationControllerDelegate and refreshes
/// the window whenever a store announces a change. One instance per process, alive until the process
/// ends; everything runs on the main thread.
class TavrinProAppDelegate : public KelmPrinterMonitorDelegate,
                             public ApplicationCoreDelegate,
                             public TavrinConfigurationControllerDelegate,
                             public platform::PowerMonitorDelegate,
                             public std::enable_shared_from_this<TavrinProAppDelegate> {
public:
    static constexpr const char* kProcessName = "tavrinPro";
    static constexpr const char* kStatusAppName = "TavrinProStatus.app";
    static constexpr const char* kLoginItemsFolder = "Contents/Library/LoginItems";
    static constexpr const char* kSupportAddress = "support@lumabrook.com";
    /// The folder the reset removes from the user's home.
    static constexpr const char* kUserSupportFolder = "~/Library/Application Support/tavrin/";

    /// Construction: takes the shared stores (the system-scope ones main opened) and observes them,
    /// writes the catalogue file when it is missing (creating its folder), creates the printer monitor
    /// and drops vanished LOCAL printers from the catalogue in memory. `bundlePath` is this
    /// application's bundle (the ".app" folder); empty: the running program's own.
    static std::shared_ptr<TavrinProAppDelegate> create(std::string bundlePath = {});
    ~TavrinProAppDelegate() override;

    /// The configuration window (not owned). Until it is set, refreshes go nowhere.
    void setConfigurationController(TavrinConfigurationController* controller);
    TavrinConfigurationController* configurationController() const { return configurationController_; }
    /// Bounds the fetch of the version file in the update checks that start after the call; the
    /// defaults suit the program (tests shorten them).
    void setUpdateFetchLimits(platform::HttpFetch::Limits limits);

    // The application's life.
    void applicationWillFinishLaunching();
    /// The launch sequence: logging, default files, login-item helper, update check when enabled,
    /// sleep and wake, printer monitor, service start when `running`.
    void applicationDidFinishLaunching();
    void applicationWillBecomeActive() {}
    /// Closing the configuration window quits the application; nothing is stopped or written.
    bool applicationShouldTerminateAfterLastWindowClosed() const { return true; }

    void receiveSleepNote(const std::string& notificationName) override;
    void receiveWakeNote(const std::string& notificationName) override;
    /// Follows sleep and wake (systemd-logind's PrepareForSleep) for the two log lines.
    void sleepNotifications();

    // Actions of the application menu and the window.
    /// Logs, then ends the process at once with status 0: nothing written, the service untouched.
    [[noreturn]] void menuActionStopTavrin();
    void menuActionOpenPreferences();
    /// Resets the settings, tells the user and ends the process with status 0.
    [[noreturn]] void resetButtonPush();

    void addPrinterWithName(const std::string& name, const std::shared_ptr<PrinterConfig>& printerConfig,
                            bool writeToFile);
    void syncPrinterListWithPrinterMonitor();

    // KelmPrinterMonitorDelegate
    void printerMonitorDidAddPrinterWithName(KelmPrinterMonitor& monitor, const std::string& name) override;
    void printerMonitorDidRemovePrinterWithName(KelmPrinterMonitor& monitor,
                                                const std::string& name) override;

    // Store observers: each refreshes the window.
    void preferencesDidChange(TavrinPreferences& preferences) override;
    void userPreferencesDidChange(UserPreferences& preferences) override;
    void printerListDidChange(PrinterList& printerList) override;
    // A failed write is told to the user (file and reason); the window already shows what is on disk.
    void preferencesWriteDidFail(TavrinPreferences& preferences) override;
    void userPreferencesWriteDidFail(UserPreferences& preferences) override;
    void printerListWriteDidFail(PrinterList& printerList) override;

    // TavrinConfigurationControllerDelegate
    void configurationWindowClosed() override;
    bool isServiceRunning() override;
    void checkForNewVersion() override;
    void stopService() override;
    void startService() override;
    void setStaticTCPPortEnabled(bool enabled) override;
    void setStatusBarEnabled(bool enabled) override;
    void setVersionCheckEnabled(bool enabled) override;
    void setComputerNameHidden(bool hidden) override;
    void addPrinterWithName(const std::string& name, const std::string& printerConfigData,
                            bool writeToFile) override;
    bool isPrinterInList(const std::string& name) override;
    std::vector<std::string> printerNames() override;
    std::shared_ptr<PrinterConfig> getPrinterConfigByName(const std::string& name) override;
    void removePrinterWithName(const std::string& name, bool writeToFile) override;
    void sendFeedbackByMail(const std::string& text) override;

    /// The feedback mail's body: the three lines (system, service state, application version) and
    /// the text.
    std::string feedbackBody(const std::string& text);
    /// "mailto:<address>?subject=Feedback&body=<body>" with subject and body percent-encoded as mailto
    /// header values (RFC 6068: every octet but the unreserved ones, line breaks as %0D%0A), so that
    /// "&", "#", "=", "?" and "%" in a report reach the mail program whole.
    static std::string feedbackUrl(const std::string& body);

    /// Name trimmed of white space (Unicode space separators and the tab; line breaks are kept).
    static std::string trimmedName(const std::string& name);

    /// Where the process ends (menuActionStopTavrin, resetButtonPush): by default the logs are flushed
    /// and the process exits at once. Tests put a handler here that does not return normally (it
    /// throws), to see the end without ending.
    using ExitHandler = void (*)(int status);
    static void setExitHandler(ExitHandler handler);

    /// The application's stores (the system-scope ones main opened), for the window.
    const std::shared_ptr<TavrinPreferences>& tavrinPreferences() const { return tavrinPreferences_; }
    const std::shared_ptr<UserPreferences>& userPreferences() const { return userPreferences_; }
    const std::shared_ptr<LoginItemHelper>& loginItemHelper() const { return loginItemHelper_; }
    const std::shared_ptr<KelmPrinterMonitor>& printerMonitor() const { return printerMonitor_; }
    const std::string& bundlePath() const { return bundlePath_; }

private:
    explicit TavrinProAppDelegate(std::string bundlePath);
    void construct();
    std::shared_ptr<UpdateChecker> makeUpdateChecker(platform::HttpFetch::Limits limits);
    void refreshWindow();
    /// The update check with its fetch off the main thread. Asked for by the user (`onRequest`), an
    /// answer without an offer is shown in a sheet: no new version, or why the check could not be made.
    void runUpdateCheck(bool onRequest);
    /// For each settings file that is present but cannot be read: tells the user and offers to move it
    /// aside and start afresh (the launch then writes the defaults, as for a missing file).
    void offerFreshStartForUnreadableFiles();
    QWidget* mainWindow() const;
    [[noreturn]] static void exitProcess(int status);

    std::string bundlePath_;
    std::shared_ptr<UpdateChecker> updateChecker_;
    std::unique_ptr<ApplicationCore> core_;
    std::shared_ptr<TavrinPreferences> tavrinPreferences_;
    std::shared_ptr<UserPreferences> userPreferences_;
    std::shared_ptr<PrinterList> printerList_;
    std::shared_ptr<LoginItemHelper> loginItemHelper_;
    std::shared_ptr<KelmPrinterMonitor> printerMonitor_;
    std::unique_ptr<platform::PowerMonitor> powerMonitor_;
    TavrinConfigurationController* configurationController_ = nullptr;
};

}  // namespace tavrin
