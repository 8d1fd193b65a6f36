#pragma once

#include <optional>
#include <string>

#include "platform/dnssd/DnssdBrowser.h"
#include "platform/dnssd/TxtRecord.h"

namespace tavrin {

/// What the configuration application knows of one resolved IPP printer on the network: whether this
/// computer serves it, whether it advertises AirPrint raster (the TXT key "URF"), whether its TXT note
/// names a printer-sharing program, its addresses, a status text and its paragraph of the problem
/// report. Made once from the service's resolved data and never changed: a later resolution makes a
/// new record.
class AirPrintStatus {
public:
    /// The service as resolved: its name as advertised, addresses, port and TXT record (wire form).
    using NetService = platform::DnssdResolvedService;
    /// TXT keys with their values; a key written without "=" has no value (the empty-value marker).
    using TxtDictionary = platform::TxtRecord::Dictionary;

    static constexpr const char* localStatus = "Local AirPrint printer";
    static constexpr const char* remoteAirPrintStatus = "Remote AirPrint printer";
    static constexpr const char* remoteNonAirPrintStatus = "Remote non-AirPrint printer";

    /// Classifies `netService` against this computer's addresses as they are now. Never fails: a
    /// service with nothing resolved is a local printer without TXT data.
    explicit AirPrintStatus(NetService netService);

    /// Whether `netService` carries TXT data. An empty record (no entry, or only empty entries such as
    /// the single zero byte a record without keys is published as) counts as none.
    static bool hasTxtData(const NetService& netService);

    const NetService& netService() const { return netService_; }
    /// The name as advertised, cloud marker included.
    const std::string& name() const { return netService_.service.name; }
    /// Nothing when the service had no TXT data or it could not be read.
    const std::optional<TxtDictionary>& txtDictionary() const { return txtDictionary_; }
    bool isLocalPrinter() const { return localPrinter_; }
    bool isRemotePrinter() const { return !localPrinter_; }
    bool isAirPrintEnabled() const { return airPrintEnabled_; }
    /// The TXT note names a printer-sharing program ("anyprint", "tavrin" or "airprint", any case).
    bool isOrvelEnabled() const { return orvelEnabled_; }
    /// "address:port" for each resolved address, joined by ", "; nothing when none.
    const std::optional<std::string>& ipAddresses() const { return ipAddresses_; }
    /// "address (interface key)" for each address of this computer, joined by ", "; nothing when none.
    const std::optional<std::string>& localAddresses() const { return localAddresses_; }
    const std::string& status() const { return status_; }

    /// The printer's paragraph of the problem report:
    /// "Printer name: <name>\nIP Address(es): <ipAddresses> \nPrinter Status: <Local|Remote> (Host
    /// addresses: <localAddresses>)\nTXT Record:" then "\n    key=value" for each TXT key with a
    /// value, then "\n". Absent texts print as "(null)"; so does a value that is not UTF-8.
    std::string description() const;

private:
    void addIpAddress(const std::optional<std::string>& address, long port);

    NetService netService_;
    std::optional<TxtDictionary> txtDictionary_;
    bool localPrinter_ = false;
    bool airPrintEnabled_ = false;
    bool orvelEnabled_ = false;
    std::optional<std::string> ipAddresses_;
    std::optional<std::string> localAddresses_;
    std::string status_;
};

}  // namespace tavrin
