#include "tavrinDaemon/IppDestination.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>

#include "common/Log.h"
#include "common/PrinterConfig.h"
#include "common/TavrinPreferences.h"
#include "platform/bundle/Bundle.h"
#include "platform/dnssd/DnssdClient.h"
#include "platform/dnssd/DnssdService.h"
#include "platform/dnssd/TxtRecord.h"
#include "platform/host/HostNames.h"
#include "platform/text/Trim.h"
#include "platform/text/Utf8.h"
#include "tavrinDaemon/IppPrinterName.h"
#include "tavrinDaemon/IppRequest.h"
#include "tavrinDaemon/IppResponse.h"

namespace tavrin {

namespace {

constexpr const char* kRoutePrefix = "/printers/";

bool isUnreserved(unsigned char c) {
    return std::isalnum(c) || c == '/' || c == '-' || c == '_' || c == '.' || c == '~';
}

// Every byte but ASCII letters, digits and "/-_.~" is escaped: besides blanks, control characters and
// non-ASCII, that covers the punctuation that would change what a URL path means ("%", "?", "#"...).
std::string percentEscape(const std::string& text) {
    std::string escaped;
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (isUnreserved(c)) {
            escaped += ch;
        } else {
            escaped += fmt::format("%{:02X}", c);
        }
    }
    return escaped;
}

std::uint32_t fnv1a(const std::string& text) {
    std::uint32_t hash = 2166136261u;
    for (const char c : text) {
        hash = (hash ^ static_cast<unsigned char>(c)) * 16777619u;
    }
    return hash;
}

bool containsColor(const std::string& name) {
    std::string lower = name;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return lower.find("color") != std::string::npos;
}

// The entry "key=value" fits in one TXT length byte once the value is cut, by whole code points.
std::string fitEntryValue(const std::string& key, const std::string& value) {
    const std::size_t room = platform::TxtRecord::maxEntryBytes - key.size() - 1;
    if (value.size() <= room) {
        return value;
    }
    TLOG_INFO_IN("fitEntryValue", "TXT entry {} is too long, shortening it to {} bytes", key, room);
    return std::string(platform::Utf8::truncate(value, room));
}

// "CFBundleVersion" of the application bundle that holds this executable, if any.
std::optional<std::string> bundleVersion() {
    const auto bundle = platform::Bundle::mainBundle();
    return bundle ? bundle->bundleVersion() : std::nullopt;
}

// The layer below logs through the logging facility once a destination has used it.
void routeDnssdLogging() {
    static const bool routed = [] {
        platform::DnssdClient::shared().setLogger(
            [](const std::string& message) { TLOG_INFO_IN("DnssdClient", "{}", message); });
        return true;
    }();
    (void)routed;
}

}  // namespace

IppDestination::IppDestination(std::string name, std::shared_ptr<PrinterConfig> printerConfig,
                               std::optional<std::string> noteText)
    : name_(std::move(name)), printerConfig_(std::move(printerConfig)), noteText_(std::move(noteText)) {}

IppDestination::~IppDestination() = default;

std::shared_ptr<IppDestination> IppDestination::createWithQueueName(
    std::string name, std::shared_ptr<PrinterConfig> printerConfig, std::optional<std::string> noteText,
    const std::string& queueName) {
    auto destination =
        std::make_shared<IppDestination>(std::move(name), std::move(printerConfig), std::move(noteText));
    destination->updateTXTData(destination->startTXTRecord(), queueName);
    return destination;
}

IppDestination::TxtRecordDictionary IppDestination::txtRecordDictionary() const {
    std::lock_guard lock(mutex_);
    return txtRecord_;
}

std::shared_ptr<platform::DnssdService> IppDestination::netService() const {
    std::lock_guard lock(mutex_);
    return netService_;
}

IppDestination::TxtRecordDictionary IppDestination::startTXTRecord() const {
    return {{"rp", ippUrlPath()}, {"qtotal", "1"}};
}

bool IppDestination::isHideComputerNameEnabled() {
    return TavrinPreferences::sharedInstance()->hideComputerName();
}

std::string IppDestination::composeNote() const {
    std::string base =
        noteText_ ? *noteText_
                  : std::string(platform::trimSpaceAndTab("tavrin " + bundleVersion().value_or("(null)")));
    if (isHideComputerNameEnabled()) {
        return base;
    }
    return base + " @ " + platform::HostNames::computerName();
}

void IppDestination::updateTXTData(TxtRecordDictionary txtRecord, const std::string& queueName) {
    if (queueName != kVirtualQueueName && queueName != kRemoteQueueName) {
        TLOG_INFO("Setting printer to: {}", queueName);
        if (supportsDuplex_) {
            txtRecord["Duplex"] = "T";
        }
        if (supportsColor_) {
            txtRecord["Color"] = "T";
        }
        if (containsColor(name_)) {
            txtRecord["Color"] = "T";
        }
    }
    txtRecord["pdl"] = kPdl;
    txtRecord["URF"] = kUrf;
    const std::string note = composeNote();
    TCONSOLE("Advertizing {} as note contents", note);
    txtRecord["note"] = fitEntryValue("note", note);
    std::lock_guard lock(mutex_);
    txtRecord_ = std::move(txtRecord);
}

void IppDestination::refreshTXTDataWithNoteText() {
    TxtRecordDictionary copy = txtRecordDictionary();
    const std::string note = composeNote();
    TCONSOLE("Advertizing {} as note contents", note);
    copy["note"] = fitEntryValue("note", note);
    std::lock_guard lock(mutex_);
    txtRecord_ = std::move(copy);
}

void IppDestination::startOnPort(std::uint16_t port) {
    port_ = port;
    std::shared_ptr<platform::DnssdService> previous;
    {
        std::lock_guard lock(mutex_);
        previous = std::move(netService_);
    }
    // The earlier advertisement goes first, so that the new one does not meet it as a name conflict.
    if (previous) {
        previous->stop();
        previous.reset();
    }
    if (!printerConfig_ || !printerConfig_->isSharingEnabled()) {
        TLOG_INFO("Request to start printer {} but not sharing", name_);
        return;
    }
    TLOG_INFO("Advertising IPP printer: {}", name_);
    routeDnssdLogging();
    const std::string advertisedName =
        IppPrinterName::createDestinationNameUsingName(name_, printerConfig_->isLocalPrinterType());
    std::vector<std::string> skipped;
    auto txt = platform::TxtRecord::encode(txtRecordDictionary(), &skipped);
    for (const auto& key : skipped) {
        TLOG_INFO("TXT entry {} of {} cannot be advertised", key, name_);
    }
    auto service = std::make_shared<platform::DnssdService>(advertisedName, kServiceType, kServiceDomain,
                                                            port, std::move(txt));
    service->publish();
    std::lock_guard lock(mutex_);
    netService_ = std::move(service);
}

void IppDestination::stop() {
    std::shared_ptr<platform::DnssdService> service;
    {
        std::lock_guard lock(mutex_);
        service = std::move(netService_);
    }
    if (service) {
        service->stop();
    }
}

std::string IppDestination::ippUrlPath() const {
    std::string path = kRoutePrefix + percentEscape(name_);
    // A TXT entry holds at most 255 bytes, and "rp=" takes 3 of them. A name whose escaped path would
    // not fit is routed under a shorter path of its own instead: as much of the escaped name as fits,
    // cut before a whole character, then "-" and eight hexadecimal digits of a hash of the whole name,
    // so that two long names that begin alike still get different paths. The path is still computed
    // from the name alone, and it still decodes to valid UTF-8, as the route table needs.
    const std::size_t maxPath = platform::TxtRecord::maxEntryBytes - std::string("rp=").size();
    if (path.size() <= maxPath) {
        return path;
    }
    const std::string tag = fmt::format("-{:08x}", fnv1a(name_));
    const std::size_t room = maxPath - std::string(kRoutePrefix).size() - tag.size();
    std::string prefix(platform::Utf8::truncate(name_, room));
    while (percentEscape(prefix).size() > room) {
        prefix = std::string(platform::Utf8::truncate(prefix, prefix.size() - 1));
    }
    return kRoutePrefix + percentEscape(prefix) + tag;
}

std::string IppDestination::deviceURL() const {
    return fmt::format("http://{}:{}/printers", platform::HostNames::localHostName(), port());
}

std::optional<std::vector<std::uint8_t>> IppDestination::computeResponseForPost(
    std::span<const std::uint8_t> body, std::chrono::milliseconds* replyDelay) {
    IppRequest request(body, weak_from_this().lock());
    const auto response = request.computeResponse();
    if (!response) {
        return std::nullopt;
    }
    if (replyDelay != nullptr) {
        *replyDelay = response->replyDelay();
    }
    return response->responseData();
}

std::shared_ptr<IppResponse> IppDestination::computePrinterAttributesResponse(const IppRequest&) {
    return nullptr;
}

std::shared_ptr<IppResponse> IppDestination::computeIppGetJobsResponse(const IppRequest&) {
    TLOG_INFO("{} needs to be implemented", "-[IppDestination computeIppGetJobsResponse:]");
    return nullptr;
}

// NOLINTNEXTLINE(performance-unnecessary-value-param): the signature every kind overrides
bool IppDestination::submitJob(std::shared_ptr<IppJob>, const std::string&) {
    TLOG_INFO("Destination {} has no kind and delivers no job", name_);
    return false;
}

}  // namespace tavrin
