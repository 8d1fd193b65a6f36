#pragma once

#include <memory>
#include <string>
#include <vector>

namespace tavrin {

class PrinterConfig;

/// What the configuration window asks of the rest of the application. The application delegate is the
/// only implementer; every call arrives on the main thread. A printer record travels to the delegate
/// as keyed-archive data (PrinterConfig::archivedData) and comes back as a new record.
class TavrinConfigurationControllerDelegate {
public:
    virtual ~TavrinConfigurationControllerDelegate() = default;

    /// The window is closing; nothing is stopped or written.
    virtual void configurationWindowClosed() = 0;
    /// `running` of the product settings.
    virtual bool isServiceRunning() = 0;
    /// The update check on request, with a sheet when it offered nothing.
    virtual void checkForNewVersion() = 0;
    /// Switches the service off: writes `running` NO and stops the status-bar application. When the
    /// write fails the service stays as the file says (the user is told).
    virtual void stopService() = 0;
    /// Switches the service on: writes `running` YES and starts the status-bar application. When the
    /// write fails the service stays as the file says (the user is told).
    virtual void startService() = 0;
    /// Each setter sets one value and writes its settings file at once; the store's announcement then
    /// refreshes the window.
    virtual void setStaticTCPPortEnabled(bool enabled) = 0;
    virtual void setStatusBarEnabled(bool enabled) = 0;
    virtual void setVersionCheckEnabled(bool enabled) = 0;
    virtual void setComputerNameHidden(bool hidden) = 0;
    /// Adds (or replaces) the printer `name` (trimmed of blanks and tabs) with the archived record;
    /// writes the catalogue file when `writeToFile` is set and the record was added.
    virtual void addPrinterWithName(const std::string& name, const std::string& printerConfigData,
                                    bool writeToFile) = 0;
    virtual bool isPrinterInList(const std::string& name) = 0;
    /// The catalogue's printer names, sorted.
    virtual std::vector<std::string> printerNames() = 0;
    /// A new record for the name, or nullptr when the catalogue has no such printer.
    virtual std::shared_ptr<PrinterConfig> getPrinterConfigByName(const std::string& name) = 0;
    /// Removes the printer `name` (as given); writes the catalogue file when `writeToFile` is set, even
    /// when the name was absent.
    virtual void removePrinterWithName(const std::string& name, bool writeToFile) = 0;
    /// Opens the user's mail program with a feedback mail whose body ends with `text`.
    virtual void sendFeedbackByMail(const std::string& text) = 0;
};

}  // namespace tavrin
