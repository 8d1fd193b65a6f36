#pragma once

#include <memory>
#include <string>
#include <vector>

#include "common/PrinterList.h"
#include "common/TavrinPreferences.h"
#include "common/UserPreferences.h"
#include "tavrinPro/TavrinConfigurationControllerDelegate.h"

namespace tavrin {
class TavrinConfigurationController;
}

namespace tavrin::test {

/// The configuration window's delegate for tests: it behaves as the application delegate does, over the
/// process's real stores (product settings, user settings, catalogue) below a temporary root, so every
/// change reaches the real files. It counts what reaches the files and records the calls that leave
/// the window (service switch, update check, feedback mail).
class WindowTestDelegate : public TavrinConfigurationControllerDelegate {
public:
    /// Opens the shared stores (the caller has set TAVRIN_ROOT and HOME), with a fresh empty catalogue
    /// and default settings on disk.
    WindowTestDelegate();
    ~WindowTestDelegate() override;

    /// The window refreshed after every change, as the application delegate refreshes it.
    void setWindow(TavrinConfigurationController* window) { window_ = window; }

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

    bool running = true;
    int startServiceCalls = 0;
    int stopServiceCalls = 0;
    int checkForNewVersionCalls = 0;
    int closedCalls = 0;
    std::vector<std::string> feedback;

    bool isDaemonRunning() override { return running; }
    void configurationWindowClosed() override { ++closedCalls; }
    bool isServiceRunning() override { return running; }
    void checkForNewVersion() override { ++checkForNewVersionCalls; }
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
    void sendFeedbackByMail(const std::string& text) override { feedback.push_back(text); }

private:
    class Counter;
    void refresh();

    std::shared_ptr<TavrinPreferences> preferences_;
    std::shared_ptr<UserPreferences> userPreferences_;
    std::shared_ptr<PrinterList> printerList_;
    std::shared_ptr<Counter> counter_;
    TavrinConfigurationController* window_ = nullptr;
};

}  // namespace tavrin::test
