/*
 * Builds one immutable record from a resolved DNS-SD service and renders it as a report paragraph.
 * The constructor reads this computer's addresses once and joins them into text. It turns each
 * resolved socket address into "address:port" and marks the printer local when nothing resolved or
 * an address equals one of the host's. It then parses the TXT data into flags and picks the status
 * text from them. description() only formats the fields the constructor stored.
 */
#include "tavrinPro/AirPrintStatus.h"

#include <algorithm>

#include "common/Log.h"
#include "platform/http/LocalHostAddresses.h"
#include "platform/text/Utf8.h"

namespace tavrin {
namespace {

constexpr const char* kNull = "(null)";

// ASCII lower case; bytes above 127 stay as they are and match no letter.
std::string asciiLower(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return text;
}

}  // namespace

AirPrintStatus::AirPrintStatus(NetService netService) : netService_(std::move(netService)) {
    // Read once, so the record keeps the host's addresses as they were when it was built.
    const auto hostAddresses = platform::LocalHostAddresses::list();
    for (const auto& [key, address] : hostAddresses) {
        const std::string item = address + " (" + key + ")";
        localAddresses_ = localAddresses_ ? *localAddresses_ + ", " + item : item;
    }

    const auto& resolved = netService_.socketAddresses;
    // A service with no resolved address, such as one built when a service vanishes, counts as
    // local.
    if (resolved.empty()) {
        localPrinter_ = true;
    }
    for (const auto& address : resolved) {
        // An address with no text form is skipped by addIpAddress and can never mark the printer
        // local.
        const auto text =
            platform::LocalHostAddresses::stringFromSockAddr(reinterpret_cast<const sockaddr*>(&address));
        addIpAddress(text, netService_.port);
        if (text && std::any_of(hostAddresses.begin(), hostAddresses.end(),
                                [&](const auto& own) { return own.second == *text; })) {
            localPrinter_ = true;
        }
    }

    // Without TXT entries the dictionary stays empty and both flags stay false, so a remote
    // printer without entries is "Remote non-AirPrint".
    if (hasTxtData(netService_)) {
        txtDictionary_ = platform::TxtRecord::parseDictionary(netService_.txtData);
        if (!txtDictionary_) {
            TCONSOLE("Error extracting the txtDictionary from the service record");
        } else {
            // Only the key's presence counts; a valueless "URF" still enables AirPrint.
            airPrintEnabled_ = txtDictionary_->count("URF") > 0;
            const auto note = txtDictionary_->find("note");
            if (note != txtDictionary_->end() && note->second) {
                // Lower-cased substring match: "My AirPrint Box" matches, and a note key without a
                // value leaves the flag false.
                const std::string text = asciiLower(*note->second);
                orvelEnabled_ = text.find("anyprint") != std::string::npos ||
                                text.find("tavrin") != std::string::npos ||
                                text.find("airprint") != std::string::npos;
            }
        }
    }

    // Local takes precedence, so a local printer gets the local status whether or not it has
    // "URF".
    if (localPrinter_) {
        status_ = localStatus;
    } else {
        status_ = airPrintEnabled_ ? remoteAirPrintStatus : remoteNonAirPrintStatus;
    }
}

bool AirPrintStatus::hasTxtData(const NetService& netService) {
    return platform::TxtRecord::hasEntries(netService.txtData);
}

void AirPrintStatus::addIpAddress(const std::optional<std::string>& address, long port) {
    if (!address) {
        return;
    }
    const std::string item = *address + ":" + std::to_string(port);
    ipAddresses_ = ipAddresses_ ? *ipAddresses_ + ", " + item : item;
}

std::string AirPrintStatus::description() const {
    std::string txtLines;
    if (txtDictionary_) {
        for (const auto& [key, value] : *txtDictionary_) {
            // Valueless keys are logged but left out of the report text.
            if (!value) {
                TLOG_INFO(".. key {}: NSNull", key);
                continue;
            }
            const std::string text = platform::Utf8::isValid(*value) ? *value : kNull;
            TLOG_INFO(".. key {}: {}", key, text);
            txtLines += "\n    " + key + "=" + text;
        }
    }
    const std::string host = std::string(localPrinter_ ? "Local" : "Remote") +
                             " (Host addresses: " + localAddresses_.value_or(kNull) + ")";
    return "Printer name: " + name() + "\nIP Address(es): " + ipAddresses_.value_or(kNull) +
           " \nPrinter Status: " + host + "\nTXT Record:" + txtLines + "\n";
}

}  // namespace tavrin
