/*
 * Holds one shared printer destination: its name, configuration, note text and preferences, the
 * TXT record it advertises, and the IppAdvertiser that publishes that record.
 * createWithQueueName() builds a destination and fills the record once, from startTXTRecord()
 * through updateTXTData(). refreshTXTDataWithNoteText() later rewrites only the note.
 * startOnPort() withdraws any earlier advertisement and, when sharing is enabled, encodes the
 * stored record and publishes it under advertisedName(). txtRecord_ is read and replaced only
 * under mutex_, and deliverJob() hands each job to submitJob(), which in this class delivers
 * nothing.
 */
#include "tavrinDaemon/IppDestination.h"

#include <fmt/format.h>

#include "common/Log.h"
#include "common/PrinterConfig.h"
#include "common/TavrinPreferences.h"
#include "platform/bundle/Bundle.h"
#include "platform/dnssd/DnssdClient.h"
#include "platform/dnssd/TxtRecord.h"
#include "platform/host/HostNames.h"
#include "platform/text/Trim.h"
#include "tavrinDaemon/IppJob.h"
#include "tavrinDaemon/IppPrinterName.h"
#include "tavrinDaemon/IppRoutePath.h"

namespace tavrin {

namespace {

// "CFBundleVersion" of the application bundle that holds this executable, if any.
std::optional<std::string> bundleVersion() {
    // Without a main bundle, nothing is returned, and composeNote() then shows "(null)" in place
    // of the version.
    const auto bundle = platform::Bundle::mainBundle();
    return bundle ? bundle->bundleVersion() : std::nullopt;
}

// The layer below logs through the logging facility once a destination has used it.
void routeDnssdLogging() {
    // A function-local static is initialized once, even with several destinations or threads, so
    // the logger is set only on the first call.
    static const bool routed = [] {
        platform::DnssdClient::shared().setLogger(
            [](const std::string& message) { TLOG_INFO_IN("DnssdClient", "{}", message); });
        return true;
    }();
    (void)routed;
}

}  // namespace

IppDestination::IppDestination(std::string name, std::shared_ptr<PrinterConfig> printerConfig,
                               std::optional<std::string> noteText,
                               std::shared_ptr<const TavrinPreferences> preferences)
    : name_(std::move(name)),
      printerConfig_(std::move(printerConfig)),
      noteText_(std::move(noteText)),
      preferences_(std::move(preferences)) {}

IppDestination::~IppDestination() = default;

std::shared_ptr<IppDestination> IppDestination::createWithQueueName(
    std::string name, std::shared_ptr<PrinterConfig> printerConfig, std::optional<std::string> noteText,
    std::shared_ptr<const TavrinPreferences> preferences, const std::string& queueName) {
    auto destination = std::make_shared<IppDestination>(std::move(name), std::move(printerConfig),
                                                        std::move(noteText), std::move(preferences));
    // The record is filled before the pointer is returned, so no caller sees a destination without
    // its rp, qtotal, pdl, URF and note entries.
    destination->updateTXTData(destination->startTXTRecord(), queueName);
    return destination;
}

IppDestination::TxtRecordDictionary IppDestination::txtRecordDictionary() const {
    std::lock_guard lock(mutex_);
    return txtRecord_;
}

std::shared_ptr<platform::DnssdService> IppDestination::netService() const {
    return advertiser_.service();
}

IppDestination::TxtRecordDictionary IppDestination::startTXTRecord() const {
    // "rp" carries the route path derived from the name, and "qtotal" is always "1".
    return {{"rp", ippUrlPath()}, {"qtotal", "1"}};
}

bool IppDestination::isHideComputerNameEnabled() const {
    return preferences_->hideComputerName();
}

std::string IppDestination::advertisedName() const {
    // A destination with no configuration counts as not local.
    const bool local = printerConfig_ && printerConfig_->isLocalPrinterType();
    return IppPrinterName::createDestinationNameUsingName(name_, local, isHideComputerNameEnabled());
}

std::string IppDestination::composeNote() const {
    // With no note text and version "1.2", the base is "tavrin 1.2". An empty version trims down
    // to "tavrin". When the computer name is shown, the note becomes "tavrin 1.2 @ " followed by
    // that name.
    std::string base =
        noteText_ ? *noteText_
                  : std::string(platform::trimSpaceAndTab("tavrin " + bundleVersion().value_or("(null)")));
    if (isHideComputerNameEnabled()) {
        return base;
    }
    return base + " @ " + platform::HostNames::computerName();
}

void IppDestination::updateTXTData(TxtRecordDictionary txtRecord, const std::string& queueName) {
    // Capabilities are added only for a real queue; the virtual and remote queue names get the
    // formats and note alone.
    const bool describesPrinter = queueName != kVirtualQueueName && queueName != kRemoteQueueName;
    if (describesPrinter) {
        TLOG_INFO("Setting printer to: {}", queueName);
        IppAdvertiser::addCapabilities(txtRecord, name_, supportsDuplex_, supportsColor_);
    }
    const std::string note = composeNote();
    TCONSOLE("Advertizing {} as note contents", note);  // spelt as the line has always read
    IppAdvertiser::addFormatsAndNote(txtRecord, note);
    // The record is built on a local copy and replaced whole under the lock, so a reader never
    // sees a half-filled record.
    std::lock_guard lock(mutex_);
    txtRecord_ = std::move(txtRecord);
}

void IppDestination::refreshTXTDataWithNoteText() {
    // Only the note changes here; every other entry is carried over from the current record.
    TxtRecordDictionary copy = txtRecordDictionary();
    const std::string note = composeNote();
    TCONSOLE("Advertizing {} as note contents", note);  // spelt as the line has always read
    IppAdvertiser::setNote(copy, note);
    std::lock_guard lock(mutex_);
    txtRecord_ = std::move(copy);
}

void IppDestination::startOnPort(std::uint16_t port) {
    // The port is stored before the sharing check, so port() and deviceURL() give the latest port
    // even when nothing is advertised.
    port_ = port;
    // The earlier advertisement goes first, so that the new one does not meet it as a name conflict.
    advertiser_.withdraw();
    if (!printerConfig_ || !printerConfig_->isSharingEnabled()) {
        TLOG_INFO("Request to start printer {} but not sharing", name_);
        return;
    }
    TLOG_INFO("Advertising IPP printer: {}", name_);
    routeDnssdLogging();
    const std::string advertised = advertisedName();
    std::vector<std::string> skipped;
    // Entries the encoder cannot take are left out and their keys collected in skipped; those keys
    // are logged and the rest is still published.
    auto txt = platform::TxtRecord::encode(txtRecordDictionary(), &skipped);
    for (const auto& key : skipped) {
        TLOG_INFO("TXT entry {} of {} cannot be advertised", key, name_);
    }
    advertiser_.advertise(advertised, port, std::move(txt));
}

void IppDestination::stop() {
    advertiser_.withdraw();
}

std::string IppDestination::ippUrlPath() const {
    return IppRoutePath::forName(name_);
}

std::string IppDestination::deviceURL() const {
    // The URL points to "/printers" on the local host name, not to ippUrlPath().
    return fmt::format("http://{}:{}/printers", platform::HostNames::localHostName(), port());
}

bool IppDestination::deliverJob(const std::shared_ptr<IppJob>& job, const std::optional<std::string>& name) {
    // The job is marked as delivering before submitJob() runs; a missing name is passed on as "".
    job->beginDelivery(name);
    const bool delivered = submitJob(job, name.value_or(""));
    if (!delivered) {
        // A false result from submitJob() records a device error on the job. A true result still
        // fails when the job itself recorded a failure, since the return value also checks
        // succeeded().
        job->setFailure(IppStatus::kDeviceError, "The job could not be delivered");
    }
    return delivered && job->succeeded();
}

// NOLINTNEXTLINE(performance-unnecessary-value-param): the signature every kind overrides
bool IppDestination::submitJob(std::shared_ptr<IppJob>, const std::string&) {
    // The base destination has no delivery of its own: it logs the name and returns false, which
    // deliverJob() turns into a device error.
    TLOG_INFO("Destination {} has no kind and delivers no job", name_);
    return false;
}

}  // namespace tavrin
