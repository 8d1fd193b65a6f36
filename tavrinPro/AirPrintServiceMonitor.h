#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/dnssd/DnssdBrowser.h"
#include "tavrinPro/AirPrintServiceMonitorDelegate.h"
#include "tavrinPro/AirPrintStatus.h"

namespace tavrin {

/// Browses one DNS-SD service type the way an iPhone does, resolves every service it finds and
/// reports the printers that resolve with TXT data, classified (AirPrintStatus), to its delegate;
/// reports them again as they vanish.
///
/// Avahi reports a service once for each interface and protocol it is seen on; the monitor counts a
/// service (name, type, domain) as found when its first instance appears and as removed when its last
/// one goes, and resolves each instance: every resolution with TXT data builds a fresh record holding
/// the addresses resolved so far and reports the printer (again) under the same key.
///
/// When the Avahi daemon goes away every printer is reported removed, and browsing resumes when the
/// daemon is back; when Avahi refuses to browse, the monitor stops (stopBrowser()) for good.
///
/// Main thread only; needs the main loop (QtMainLoop in the applications) for Avahi.
class AirPrintServiceMonitor {
public:
    /// The cloud marker, U+E049 U+0020 in UTF-8, which may stand anywhere in a service name.
    static constexpr const char* cloudMarker = "\xEE\x81\x89 ";
    static constexpr std::chrono::milliseconds resolveTimeout{5000};

    /// A monitor of IPP printers ("_ipp._tcp.").
    AirPrintServiceMonitor();
    explicit AirPrintServiceMonitor(std::string serviceType);
    ~AirPrintServiceMonitor();
    AirPrintServiceMonitor(const AirPrintServiceMonitor&) = delete;
    AirPrintServiceMonitor& operator=(const AirPrintServiceMonitor&) = delete;

    /// Not owned; must outlive the monitor's browsing or be cleared.
    void setDelegate(AirPrintServiceMonitorDelegate* delegate) { delegate_ = delegate; }
    AirPrintServiceMonitorDelegate* delegate() const { return delegate_; }

    /// Starts browsing; call once, after setting the delegate.
    void start() { startBrowsing(); }
    /// Starts browsing. Starting a monitor that is browsing is a programming error: it aborts.
    void startBrowsing();
    /// Ends browsing and reports every known printer as removed, once; services still resolving are
    /// dropped without a report. Again after that, it reports nothing.
    void stopBrowser();
    bool isBrowsing() const { return browser_ != nullptr; }

    /// `name` without the first occurrence of the cloud marker, wherever it stands.
    static std::string removeCloudPrefix(const std::string& name);

    const std::string& serviceType() const { return serviceType_; }
    /// The printers reported as added and not yet removed, by key.
    const std::map<std::string, std::shared_ptr<const AirPrintStatus>>& netServicesAdvertised() const {
        return netServicesAdvertised_;
    }
    /// How many service instances were found and have not resolved (a failed or timed-out resolution
    /// stays here until the instance vanishes or the monitor stops).
    std::size_t pendingResolvingCount() const { return netServicesPendingResolving_.size(); }

private:
    struct Service;
    struct Pending;

    void serviceFound(const platform::DnssdServiceRef& instance);
    void serviceRemoved(const platform::DnssdServiceRef& instance);
    void serviceResolved(const platform::DnssdServiceRef& instance,
                         const std::optional<platform::DnssdResolvedService>& result);
    Service* serviceFor(const platform::DnssdServiceRef& instance);

    std::string serviceType_;
    AirPrintServiceMonitorDelegate* delegate_ = nullptr;
    std::unique_ptr<platform::DnssdBrowser> browser_;
    std::vector<std::unique_ptr<Service>> services_;
    std::vector<std::unique_ptr<Pending>> netServicesPendingResolving_;
    std::map<std::string, std::shared_ptr<const AirPrintStatus>> netServicesAdvertised_;
};

}  // namespace tavrin
