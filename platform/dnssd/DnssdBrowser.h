#pragma once

#include <sys/socket.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/dnssd/DnssdClient.h"
#include "platform/dnssd/TxtRecord.h"

struct AvahiServiceBrowser;
struct AvahiServiceResolver;

namespace tavrin::platform {

/// One service instance seen on one network interface and protocol.
struct DnssdServiceRef {
    std::string name;
    std::string type;
    std::string domain;
    int interfaceIndex = -1;  // Avahi's interface index; -1 for any
    int protocol = -1;        // Avahi's protocol (IPv4, IPv6); -1 for any

    bool operator==(const DnssdServiceRef&) const = default;
};

/// What resolving a service instance found.
struct DnssdResolvedService {
    DnssdServiceRef service;
    std::string hostName;                           // "vm.local"
    std::vector<std::string> addresses;             // numeric addresses ("127.0.0.1", "fe80::1")
    std::vector<sockaddr_storage> socketAddresses;  // the same, as socket addresses with the port
    std::uint16_t port = 0;
    TxtRecord::Entries txtRecord;
    std::vector<std::uint8_t> txtData;  // the TXT record in wire form
};

/// Browses for services of a type (for instance "_ipp._tcp") in a domain ("" for the default ones)
/// and reports each instance as it appears and disappears. Survives the Avahi daemon going away:
/// everything seen is reported lost, and browsing resumes when the daemon is back. Main thread only.
class DnssdBrowser : private DnssdClient::Listener {
public:
    explicit DnssdBrowser(std::string type, std::string domain = {});
    ~DnssdBrowser() override;
    DnssdBrowser(const DnssdBrowser&) = delete;
    DnssdBrowser& operator=(const DnssdBrowser&) = delete;

    std::function<void(const DnssdServiceRef&)> onFound;
    std::function<void(const DnssdServiceRef&)> onLost;
    /// Avahi could not browse (an invalid type, or the daemon refused): browsing has ended and will
    /// not resume by itself. Called on the main thread, never from inside start().
    std::function<void()> onFailure;

    void start();
    void stop();
    /// The instances currently seen.
    const std::vector<DnssdServiceRef>& services() const { return seen_; }

private:
    friend struct DnssdBrowserCallbacks;
    void dnssdClientDidStart() override;
    void dnssdClientDidStop() override;
    void browseNow();
    void found(const DnssdServiceRef& ref);
    void lost(const DnssdServiceRef& ref);
    void failed();

    std::string type_;
    std::string domain_;
    AvahiServiceBrowser* browser_ = nullptr;
    bool started_ = false;
    std::vector<DnssdServiceRef> seen_;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);  // a posted failure answers while this lives
};

/// Resolves one service instance to its host, addresses, port and TXT record, once, within a time
/// limit. Main thread only.
class DnssdResolver : private DnssdClient::Listener {
public:
    /// `done` gets the result, or nothing when the instance could not be resolved in time (or the
    /// daemon is not available). It is called once, on the main thread, never from inside start().
    using Completion = std::function<void(std::optional<DnssdResolvedService>)>;

    explicit DnssdResolver(DnssdServiceRef service);
    ~DnssdResolver() override;
    DnssdResolver(const DnssdResolver&) = delete;
    DnssdResolver& operator=(const DnssdResolver&) = delete;

    void start(std::chrono::milliseconds timeout, Completion done);
    void stop();

private:
    friend struct DnssdBrowserCallbacks;
    void dnssdClientDidStart() override {}
    void dnssdClientDidStop() override;
    void finish(std::optional<DnssdResolvedService> result);

    DnssdServiceRef service_;
    AvahiServiceResolver* resolver_ = nullptr;
    Completion done_;
    std::shared_ptr<int> timer_;  // the pending time-out answers only while this token lives
};

}  // namespace tavrin::platform
