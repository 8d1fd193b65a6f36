#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "tavrinDaemon/IppAdvertiser.h"

namespace tavrin {

class IppJob;
class PrinterConfig;
class TavrinPreferences;

/// One printer the print daemon offers to the network: its TXT record, the route path under which the
/// IPP server hands it requests, and the delivery of its jobs. Its Bonjour advertisement is held by an
/// IppAdvertiser; the requests sent to it are answered by IppOperations. The kinds
/// (IppLocalDestination, IppVirtualDestination) derive from it and deliver jobs with submitJob().
///
/// Threads: creation, updateTXTData(), refreshTXTDataWithNoteText(), startOnPort() and stop() run on
/// the main thread (the Bonjour service lives there). The operations run on the IPP server's request
/// handler, and deliverJob() on a job thread, several jobs at once (IppJobRunner); they read only
/// name(), printerConfig() and port(), which are safe to read from any thread, and a kind's own state
/// is guarded. Always owned by a std::shared_ptr (a job's delivery keeps its destination).
///
/// The product settings are handed in by the owner (the daemon's store): the computer's name is left
/// out of the advertised name and the note as their hideComputerName says at each use.
class IppDestination {
public:
    /// The TXT record: key to UTF-8 value.
    using TxtRecordDictionary = IppAdvertiser::TxtRecord;

    /// Queue names for which updateTXTData() asks no printer and puts neither Duplex nor Color.
    static constexpr const char* kVirtualQueueName = "virtual";
    static constexpr const char* kRemoteQueueName = "remote";

    /// A destination for `name` and its catalogue record, with the note text (nullopt: the daemon's
    /// version text) and the product settings it reads (never null). Its TXT record is empty until a
    /// kind completes it (startTXTRecord(), updateTXTData()).
    IppDestination(std::string name, std::shared_ptr<PrinterConfig> printerConfig,
                   std::optional<std::string> noteText, std::shared_ptr<const TavrinPreferences> preferences);
    virtual ~IppDestination();
    IppDestination(const IppDestination&) = delete;
    IppDestination& operator=(const IppDestination&) = delete;

    /// A destination of no particular kind with a complete TXT record for `queueName` (a queue name,
    /// "virtual" or "remote"); delivers nothing. For tests and tools.
    static std::shared_ptr<IppDestination> createWithQueueName(
        std::string name, std::shared_ptr<PrinterConfig> printerConfig, std::optional<std::string> noteText,
        std::shared_ptr<const TavrinPreferences> preferences, const std::string& queueName);

    const std::string& name() const { return name_; }
    const std::shared_ptr<PrinterConfig>& printerConfig() const { return printerConfig_; }
    const std::optional<std::string>& noteText() const { return noteText_; }
    TxtRecordDictionary txtRecordDictionary() const;
    bool supportsDuplex() const { return supportsDuplex_; }
    bool supportsColor() const { return supportsColor_; }
    /// The port last given to startOnPort(); 0 before.
    std::uint16_t port() const { return port_; }

    /// The Bonjour service while advertised, else nullptr.
    std::shared_ptr<platform::DnssdService> netService() const;

    /// Completes a TXT record (Duplex, Color, pdl, URF, note: IppAdvertiser) and stores it.
    /// `queueName` is the CUPS queue of a local destination, "virtual" for a virtual one.
    void updateTXTData(TxtRecordDictionary txtRecord, const std::string& queueName);

    /// Recomputes the note in a copy of the TXT record and stores the copy (before each advertisement,
    /// so that a changed computer name or setting reaches the note).
    void refreshTXTDataWithNoteText();

    /// Records the port and, when the record is shared, advertises the destination over Bonjour,
    /// replacing any earlier advertisement.
    virtual void startOnPort(std::uint16_t port);

    /// Withdraws the advertisement; nothing happens when there is none.
    virtual void stop();

    /// "/printers/" followed by the percent-escaped name: the TXT "rp" value and the route path.
    std::string ippUrlPath() const;

    /// "http://<local host name>:<port>/printers", handed to every job.
    std::string deviceURL() const;

    /// Names the job, draws its id and delivers it with submitJob(); returns when the delivery is
    /// over. Answers whether the job was delivered; the job records why it was not (IppJob::statusCode()).
    bool deliverJob(const std::shared_ptr<IppJob>& job, const std::optional<std::string>& name);

    /// Delivers a job; each kind defines it. Answers whether the delivery succeeded. The base delivers
    /// nothing and answers false.
    virtual bool submitJob(std::shared_ptr<IppJob> job, const std::string& jobName);
    /// Whether submitJob() hands jobs to a CUPS queue (and so may wait on cupsd). The base: false.
    virtual bool deliversToCupsQueue() const { return false; }

    /// The product setting hideComputerName of the destination's settings, read at each call.
    bool isHideComputerNameEnabled() const;

    /// The name it is advertised under (IppPrinterName, the ellipsis for LOCAL records), with
    /// hideComputerName read at each call.
    std::string advertisedName() const;

    /// The note: the note text (or "tavrin <version>") and, unless computer names are hidden,
    /// " @ " and this computer's name.
    std::string composeNote() const;

protected:
    /// A new TXT record holding "rp" (the route path) and "qtotal" ("1"), for updateTXTData().
    TxtRecordDictionary startTXTRecord() const;

    void setSupportsDuplex(bool value) { supportsDuplex_ = value; }
    void setSupportsColor(bool value) { supportsColor_ = value; }

private:
    const std::string name_;
    const std::shared_ptr<PrinterConfig> printerConfig_;
    const std::optional<std::string> noteText_;
    const std::shared_ptr<const TavrinPreferences> preferences_;
    std::atomic<bool> supportsDuplex_{false};
    std::atomic<bool> supportsColor_{false};
    std::atomic<std::uint16_t> port_{0};

    mutable std::mutex mutex_;  // guards txtRecord_ (main thread in practice)
    TxtRecordDictionary txtRecord_;
    IppAdvertiser advertiser_;
};

}  // namespace tavrin
