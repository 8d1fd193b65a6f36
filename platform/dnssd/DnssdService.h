#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/dnssd/DnssdClient.h"

struct AvahiEntryGroup;

namespace tavrin::platform {

/// One DNS-SD service registration on Avahi, the counterpart of a published Bonjour service: a name,
/// a type with optional subtypes, a domain, a port and a TXT record, in force from publish() until
/// stop() or destruction.
///
/// - The type is written as Bonjour writes it: "_ipp._tcp,_universal" is the type "_ipp._tcp" with the
///   subtype "_universal".
/// - On a name conflict the service renames itself as Bonjour does (Avahi's alternative service name:
///   "Name #2", ...) and tries again; the owner need take no notice (registeredName() tells).
/// - When the Avahi daemon is not running, or goes away, publish() logs one line and the service
///   registers by itself when the daemon is back.
/// - A name, type or domain that is not valid UTF-8 is never handed to Avahi: the service logs one
///   line and fails.
///
/// Main thread only.
class DnssdService : private DnssdClient::Listener {
public:
    enum class State { stopped, waiting, registering, registered, failed };

    /// txtRecord is the wire form (TxtRecord::encode).
    DnssdService(std::string name, const std::string& type, std::string domain, std::uint16_t port,
                 std::vector<std::uint8_t> txtRecord);
    ~DnssdService() override;
    DnssdService(const DnssdService&) = delete;
    DnssdService& operator=(const DnssdService&) = delete;

    /// Registers the service (now, or when the daemon becomes available). Repeating it does nothing.
    void publish();

    /// Withdraws the registration. Safe when never published.
    void stop();

    const std::string& name() const { return name_; }
    const std::string& type() const { return type_; }
    const std::string& domain() const { return domain_; }
    std::uint16_t port() const { return port_; }
    const std::vector<std::uint8_t>& txtRecord() const { return txt_; }

    State state() const { return state_; }
    /// The name in force: name() unless a conflict made the service rename itself.
    const std::string& registeredName() const { return currentName_; }

    /// Optional: told on every change of state (tests, status displays).
    std::function<void(State)> onStateChange;

private:
    void dnssdClientDidStart() override;
    void dnssdClientDidStop() override;
    void registerNow();
    void dropGroup();
    void setState(State state);
    void groupChanged(int state);
    friend struct DnssdServiceCallbacks;

    std::string name_;
    std::string type_;  // without subtypes
    std::vector<std::string> subtypes_;
    std::string domain_;
    std::uint16_t port_;
    std::vector<std::uint8_t> txt_;

    std::string currentName_;
    AvahiEntryGroup* group_ = nullptr;
    State state_ = State::stopped;
    bool published_ = false;
};

}  // namespace tavrin::platform
