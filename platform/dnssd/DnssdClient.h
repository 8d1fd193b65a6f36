#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

struct AvahiClient;

namespace tavrin::platform {

/// The process's connection to the Avahi daemon (avahi-client over the D-Bus system bus, the one
/// DBUS_SYSTEM_BUS_ADDRESS names when set), on the main loop. Created on first use; every call and
/// callback is on the main thread.
///
/// When the daemon is not running, or goes away, the connection waits for it and tells its listeners
/// when it is back, so that services register again and browsers browse again by themselves. A
/// host-name conflict of the daemon is handled the same way (withdraw, then register again).
class DnssdClient {
public:
    /// Told when registrations can be made (the daemon runs) and when they are gone. Held weakly:
    /// listeners remove themselves before they die.
    class Listener {
    public:
        virtual ~Listener() = default;
        /// The daemon is running: register or browse now.
        virtual void dnssdClientDidStart() = 0;
        /// The daemon stopped, went away or is re-establishing its host name: every entry group and
        /// browser made on the client must be freed inside this call.
        virtual void dnssdClientDidStop() = 0;
    };

    using Logger = std::function<void(const std::string&)>;

    static DnssdClient& shared();

    /// Where the layer's few log lines go (standard error until set).
    void setLogger(Logger logger);
    void log(const std::string& message) const;

    /// Connects when not yet connected (a missing daemon is waited for, not an error).
    void connect();

    /// True while the daemon runs and registrations can be made.
    bool isRunning() const;

    /// The avahi-client handle while isRunning(), else nullptr.
    AvahiClient* avahiClient() const;

    /// The daemon's host name with its domain ("vm.local"), empty when not running.
    std::string hostNameFqdn() const;

    void addListener(Listener* listener);
    void removeListener(Listener* listener);

    /// Why the daemon cannot be used right now (for log lines).
    std::string unavailableReason() const;

private:
    DnssdClient() = default;
    struct Impl;
    std::shared_ptr<Impl> impl_;
    Impl& impl();
};

}  // namespace tavrin::platform
