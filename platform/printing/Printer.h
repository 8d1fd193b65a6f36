#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>

namespace tavrin::platform {

/// One CUPS queue as a printer object: its description and the main keywords of its PPD. The PPD is
/// fetched from the scheduler (CUPS_SERVER) once, on first use. Each call that asks the scheduler
/// waits at most CupsConnection::timeout(); the main loop never makes one.
class Printer {
public:
    /// State of a description table: read, the queue has no such table (no PPD), or the table could
    /// not be read.
    enum class TableStatus { ok, notFound, error };

    /// The queue named `queueName`, or nullptr when CUPS knows no such queue or does not answer in time.
    static std::shared_ptr<Printer> printerWithName(const std::string& queueName);

    const std::string& name() const { return name_; }

    /// One line for the log: the queue's name, make and model, device URI and state.
    std::string deviceDescription() const;

    /// The status of the description table `table`; "PPD" is the only table a queue has.
    TableStatus statusForTable(const std::string& table);

    /// Whether the PPD declares `key` as a main keyword (a line "*Key ..." or "*Key: ..."), for
    /// instance "Duplex" or "ColorModel". False for any other table and when there is no PPD.
    bool isKeyInTable(const std::string& key, const std::string& table);

private:
    explicit Printer(std::string name) : name_(std::move(name)) {}
    void loadPPD();

    std::string name_;
    std::map<std::string, std::string> attributes_;
    bool ppdLoaded_ = false;
    TableStatus ppdStatus_ = TableStatus::error;
    std::string ppd_;
};

}  // namespace tavrin::platform
