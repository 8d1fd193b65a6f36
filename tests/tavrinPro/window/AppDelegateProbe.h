#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/PlistValue.h"
#include "common/PrinterList.h"
#include "common/TavrinPreferences.h"
#include "common/UserPreferences.h"
#include "tavrinPro/TavrinConfigurationControllerDelegate.h"
#include "tests/support/TestHttpServer.h"

namespace tavrin {
class PrinterConfig;
class TavrinConfigurationController;
class TavrinProAppDelegate;
}  // namespace tavrin

namespace tavrin::test {

class TestCups;

/// The application's own delegate for the configuration window's tests, made and launched as main does
/// it over the process's stores below the caller's TAVRIN_ROOT and HOME (an empty catalogue and default
/// settings on disk first). Only what leaves the program is the test's: the status-bar application is a
/// stand-in in a bundle of its own (started and stopped for real), the update check asks a local
/// server, CUPS is the test's cupsd or none, and mail and addresses go to whatever handlers the
/// environment names. The window talks to the probe, which passes every call on to the delegate
/// unchanged and counts the calls that leave the window; the probe also counts the stores' writes.
class AppDelegateProbe : public TavrinConfigurationControllerDelegate {
public:
    /// With `cups` the delegate follows that cupsd's queues (and has added them to the catalogue when
    /// the constructor returns); without, no CUPS can be reached. The service runs.
    explicit AppDelegateProbe(const TestCups* cups = nullptr);
    ~AppDelegateProbe() override;

    /// Shows `window` the delegate through the probe, and the delegate refreshes it; nullptr detaches.
    void attach(TavrinConfigurationController* window);

    TavrinProAppDelegate& application() { return *delegate_; }
    /// Whether the launch finished within the time allowed (see the constructor).
    bool launched() const { return launched_; }

    /// Adds a printer directly to the catalogue and writes it (a fixture, not counted as a window write).
    void seed(const std::string& name, PrinterConfig& record, bool shared = true);

    PrinterList& catalogue() { return *printerList_; }
    TavrinPreferences& preferences() { return *preferences_; }
    UserPreferences& userPreferences() { return *userPreferences_; }

    /// The catalogue as the file holds it now (nothing when it cannot be read).
    std::optional<PlistValue::Dictionary> catalogueFile() const;

    /// Writes of each file since the last resetCounts().
    int catalogueWrites() const;
    int preferencesWrites() const;
    int userPreferencesWrites() const;
    void resetCounts();

    /// Requests the update check made of its server.
    int versionRequests() const { return versionServer_.requests(); }
    /// Whether the stand-in status-bar application runs, and how often it was started.
    bool statusApplicationRunning() const;
    int statusApplicationStarts() const;

    // What the window asked for.
    int startServiceCalls = 0;
    int stopServiceCalls = 0;
    int checkForNewVersionCalls = 0;
    int closedCalls = 0;
    std::vector<std::string> feedback;

    // TavrinConfigurationControllerDelegate: each passed on to the application's delegate.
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

private:
    class Counter;

    std::string folder_;
    bool launched_ = false;
    TestHttpServer versionServer_;
    std::shared_ptr<TavrinPreferences> preferences_;
    std::shared_ptr<UserPreferences> userPreferences_;
    std::shared_ptr<PrinterList> printerList_;
    std::shared_ptr<Counter> counter_;
    std::shared_ptr<TavrinProAppDelegate> delegate_;
};

}  // namespace tavrin::test
