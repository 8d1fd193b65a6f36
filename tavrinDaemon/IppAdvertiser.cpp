/*
 * Builds the entries of a destination's TXT record and holds its one published DNS-SD service. The
 * static helpers fill a key-to-value map, which the caller then encodes. advertise() publishes a
 * new service and only afterwards stores it under the mutex. withdraw() takes the stored service
 * out under the mutex and stops it after the lock is released. service() hands out a shared copy
 * for any thread.
 */
#include "tavrinDaemon/IppAdvertiser.h"

#include <algorithm>
#include <cctype>

#include "common/Log.h"
#include "platform/dnssd/DnssdService.h"
#include "platform/dnssd/TxtRecord.h"
#include "platform/text/Utf8.h"

namespace tavrin {

namespace {

// Lower-cases a copy byte by byte through unsigned char, so bytes above 0x7F never reach tolower
// as negative values. "ColorJet" and "my COLOR" both match.
bool containsColor(const std::string& name) {
    std::string lower = name;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return lower.find("color") != std::string::npos;
}

// The entry "key=value" fits in one TXT length byte once the value is cut, by whole code points. Its
// log line keeps the location it has always shown.
std::string fitEntryValue(const std::string& key, const std::string& value) {
    // The room is the entry limit minus the key and its '=' byte. For example, the key "note"
    // leaves the limit minus 5 bytes for the value.
    const std::size_t room = platform::TxtRecord::maxEntryBytes - key.size() - 1;
    if (value.size() <= room) {
        return value;
    }
    TLOG_INFO_AS("IppDestination.cpp", "fitEntryValue", "TXT entry {} is too long, shortening it to {} bytes",
                 key, room);
    return std::string(platform::Utf8::truncate(value, room));
}

}  // namespace

IppAdvertiser::IppAdvertiser() = default;

IppAdvertiser::~IppAdvertiser() = default;

void IppAdvertiser::addCapabilities(TxtRecord& record, const std::string& name, bool duplex, bool color) {
    if (duplex) {
        record["Duplex"] = "T";
    }
    // The name alone is enough for "Color", so a printer called "Office Color" is marked even when
    // color is false.
    if (color || containsColor(name)) {
        record["Color"] = "T";
    }
}

void IppAdvertiser::addFormatsAndNote(TxtRecord& record, const std::string& note) {
    // Both keys are overwritten with the fixed lists, whatever the record held before.
    record["pdl"] = kPdl;
    record["URF"] = kUrf;
    setNote(record, note);
}

void IppAdvertiser::setNote(TxtRecord& record, const std::string& note) {
    record["note"] = fitEntryValue("note", note);
}

void IppAdvertiser::advertise(const std::string& name, std::uint16_t port, std::vector<std::uint8_t> txt) {
    auto service =
        std::make_shared<platform::DnssdService>(name, kServiceType, kServiceDomain, port, std::move(txt));
    // Publishing happens before the lock is taken, so callers of service() on other threads are
    // not held up by it. The stored pointer changes only after publish() has returned.
    service->publish();
    std::lock_guard lock(mutex_);
    service_ = std::move(service);
}

void IppAdvertiser::withdraw() {
    std::shared_ptr<platform::DnssdService> service;
    {
        std::lock_guard lock(mutex_);
        // Moving the pointer out under the lock leaves service_ empty. A second withdraw() then
        // finds nothing, and a concurrent service() gets nullptr.
        service = std::move(service_);
    }
    if (service) {
        service->stop();
    }
}

std::shared_ptr<platform::DnssdService> IppAdvertiser::service() const {
    std::lock_guard lock(mutex_);
    // The returned copy keeps the service object alive even if withdraw() runs meanwhile.
    return service_;
}

}  // namespace tavrin
