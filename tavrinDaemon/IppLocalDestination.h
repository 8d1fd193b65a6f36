#pragma once

#include <memory>
#include <optional>
#include <string>

#include "tavrinDaemon/IppDestination.h"

namespace tavrin {

class PrintInfo;

/// The destination of a catalogue printer that stands for one of this computer's CUPS queues
/// (records of type "LOCAL" and "COPY"). At creation it asks the queue's PPD whether the printer
/// prints on both sides and in colour, and advertises that; each job is written as a PDF file of its
/// own in this user's private folder for job files and printed on the queue with the printer's stored
/// print settings, up to three attempts, under the job's name; the file goes when the job ends.
class IppLocalDestination : public IppDestination {
public:
    /// Builds the destination and its TXT record. It asks CUPS (each call bounded by its time-out), so
    /// the daemon makes it off the main loop; any thread.
    IppLocalDestination(std::string name, std::shared_ptr<PrinterConfig> printerConfig,
                        std::optional<std::string> noteText,
                        std::shared_ptr<const TavrinPreferences> preferences);

    /// Makes one, shared, as the server's tables hold it.
    static std::shared_ptr<IppLocalDestination> create(std::string name,
                                                       std::shared_ptr<PrinterConfig> printerConfig,
                                                       std::optional<std::string> noteText,
                                                       std::shared_ptr<const TavrinPreferences> preferences);

    /// Prints the job (on its job thread). The job's own name is used, not `jobName`. Answers whether
    /// CUPS accepted the job; a job that could not be written is not printed.
    bool submitJob(std::shared_ptr<IppJob> job, const std::string& jobName) override;
    bool deliversToCupsQueue() const override { return true; }

    /// The process-wide print settings used by printers whose stored settings cannot be read. Jobs
    /// only read them: each job works on a copy.
    static std::shared_ptr<PrintInfo> sharedPrintInfo();

    static constexpr int kPrintAttempts = 3;
    static constexpr double kMaximumMargin = 792.0;
};

}  // namespace tavrin
