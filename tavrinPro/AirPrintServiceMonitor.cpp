/*
 * Browses DNS-SD through Avahi for one service type and reports AirPrint printers to a delegate.
 * Each browse hit is recorded as an instance of a Service grouped by name, type and domain, with
 * its own resolver held in netServicesPendingResolving_ until it resolves or is lost. A resolution
 * merges host, port, TXT and new addresses into the service's record and, once TXT data is
 * present, publishes an AirPrintStatus keyed by the name without the cloud marker. A service is
 * reported found on its first instance and removed only when its last instance goes. stopBrowser()
 * reports every advertised service as removed and forgets all state.
 */
#include "tavrinPro/AirPrintServiceMonitor.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "common/Log.h"

namespace tavrin {

// One service (name, type, domain) with the instances Avahi reports for it and what resolving them
// found so far.
struct AirPrintServiceMonitor::Service {
    platform::DnssdResolvedService resolved;  // service.interfaceIndex and .protocol stay -1
    // One entry per browse hit for this service; the service is dropped when the list empties.
    std::vector<platform::DnssdServiceRef> instances;
};

struct AirPrintServiceMonitor::Pending {
    platform::DnssdServiceRef instance;
    // Owned here, so erasing the Pending destroys its resolver.
    std::unique_ptr<platform::DnssdResolver> resolver;
};

namespace {

bool sameService(const platform::DnssdServiceRef& a, const platform::DnssdServiceRef& b) {
    return a.name == b.name && a.type == b.type && a.domain == b.domain;
}

bool sameAddress(const sockaddr_storage& a, const sockaddr_storage& b) {
    // The whole sockaddr_storage is compared byte for byte.
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// Avahi writes types without the final dot of a fully qualified name.
std::string avahiType(std::string type) {
    // Example: "_ipp._tcp." becomes "_ipp._tcp"; an empty type stays empty.
    if (!type.empty() && type.back() == '.') {
        type.pop_back();
    }
    return type;
}

}  // namespace

AirPrintServiceMonitor::AirPrintServiceMonitor() : AirPrintServiceMonitor("_ipp._tcp.") {}

AirPrintServiceMonitor::AirPrintServiceMonitor(std::string serviceType)
    : serviceType_(std::move(serviceType)) {
    services_.reserve(5);
    netServicesPendingResolving_.reserve(5);
}

AirPrintServiceMonitor::~AirPrintServiceMonitor() {
    // The delegate is cleared first, so nothing is reported while the resolvers and the browser,
    // whose callbacks capture this, are destroyed.
    delegate_ = nullptr;
    netServicesPendingResolving_.clear();
    browser_.reset();
}

void AirPrintServiceMonitor::startBrowsing() {
    // Starting twice ends the process.
    if (browser_) {
        log::console("AirPrintServiceMonitor: internal consistency check failed: started while browsing");
        std::abort();
    }
    browser_ = std::make_unique<platform::DnssdBrowser>(avahiType(serviceType_), "");
    browser_->onFound = [this](const platform::DnssdServiceRef& instance) { serviceFound(instance); };
    browser_->onLost = [this](const platform::DnssdServiceRef& instance) { serviceRemoved(instance); };
    // When browsing fails, the browser is stopped and every advertised service is reported
    // removed.
    browser_->onFailure = [this] { stopBrowser(); };
    browser_->start();
}

void AirPrintServiceMonitor::stopBrowser() {
    if (browser_) {
        // Cleared first, so stop() cannot call back into stopBrowser() through it.
        browser_->onFailure = nullptr;
        browser_->stop();
        browser_.reset();
    }
    // A copy is iterated, so a delegate callback that changes netServicesAdvertised_ does not
    // disturb the loop.
    const auto known = netServicesAdvertised_;
    for (const auto& [key, status] : known) {
        if (delegate_) {
            delegate_->airPrintServiceMonitorDidRemoveService(*this, key, status);
        }
    }
    netServicesAdvertised_.clear();
    netServicesPendingResolving_.clear();
    services_.clear();
}

std::string AirPrintServiceMonitor::removeCloudPrefix(const std::string& name) {
    // Only the first occurrence of the marker is removed; a name without it is returned unchanged.
    const auto at = name.find(cloudMarker);
    if (at == std::string::npos) {
        return name;
    }
    return name.substr(0, at) + name.substr(at + std::strlen(cloudMarker));
}

AirPrintServiceMonitor::Service* AirPrintServiceMonitor::serviceFor(
    const platform::DnssdServiceRef& instance) {
    const auto it = std::find_if(services_.begin(), services_.end(), [&](const auto& service) {
        return sameService(service->resolved.service, instance);
    });
    return it == services_.end() ? nullptr : it->get();
}

void AirPrintServiceMonitor::serviceFound(const platform::DnssdServiceRef& instance) {
    Service* service = serviceFor(instance);
    const bool first = service == nullptr;
    if (first) {
        auto made = std::make_unique<Service>();
        // Interface index and protocol are -1 because the record stands for all of its instances.
        made->resolved.service = {instance.name, instance.type, instance.domain, -1, -1};
        service = made.get();
        services_.push_back(std::move(made));
    }
    service->instances.push_back(instance);

    auto pending = std::make_unique<Pending>();
    pending->instance = instance;
    pending->resolver = std::make_unique<platform::DnssdResolver>(instance);
    // The pointer is taken before the Pending moves into the vector; the resolver object itself
    // does not move.
    auto* resolver = pending->resolver.get();
    netServicesPendingResolving_.push_back(std::move(pending));
    resolver->start(resolveTimeout,
                    [this, instance](const std::optional<platform::DnssdResolvedService>& result) {
                        serviceResolved(instance, result);
                    });

    // Reported once per service, on its first instance and before any resolution.
    if (first && delegate_) {
        delegate_->airPrintServiceMonitorDidFindService(*this, instance.name, serviceType_);
    }
}

void AirPrintServiceMonitor::serviceResolved(const platform::DnssdServiceRef& instance,
                                             const std::optional<platform::DnssdResolvedService>& result) {
    if (!result) {
        return;  // a resolution that failed or timed out stays pending, unreported
    }
    std::erase_if(netServicesPendingResolving_,
                  [&](const auto& pending) { return pending->instance == instance; });
    // The service may have been lost while this instance was resolving.
    Service* service = serviceFor(instance);
    if (!service) {
        return;
    }
    auto& resolved = service->resolved;
    // Host, port and TXT take the latest resolution's values, while addresses accumulate.
    resolved.hostName = result->hostName;
    resolved.port = result->port;
    resolved.txtRecord = result->txtRecord;
    resolved.txtData = result->txtData;
    // Text addresses are paired with socket addresses by index. Example: two socket addresses come
    // in and the first is already held, so only the second is appended, together with
    // addresses[1].
    for (std::size_t i = 0; i < result->socketAddresses.size(); ++i) {
        const auto& address = result->socketAddresses[i];
        if (std::none_of(resolved.socketAddresses.begin(), resolved.socketAddresses.end(),
                         [&](const auto& held) { return sameAddress(held, address); })) {
            resolved.socketAddresses.push_back(address);
            if (i < result->addresses.size()) {
                resolved.addresses.push_back(result->addresses[i]);
            }
        }
    }
    if (!AirPrintStatus::hasTxtData(resolved)) {
        return;  // never reported
    }
    auto status = std::make_shared<const AirPrintStatus>(resolved);
    const std::string key = removeCloudPrefix(resolved.service.name);
    // Each successful resolution replaces the stored status and reports the service added again.
    netServicesAdvertised_[key] = status;
    if (delegate_) {
        delegate_->airPrintServiceMonitorDidAddService(*this, key, status);
    }
}

void AirPrintServiceMonitor::serviceRemoved(const platform::DnssdServiceRef& instance) {
    std::erase_if(netServicesPendingResolving_,
                  [&](const auto& pending) { return pending->instance == instance; });
    Service* service = serviceFor(instance);
    if (!service) {
        return;
    }
    // Every equal instance is erased.
    std::erase(service->instances, instance);
    if (!service->instances.empty()) {
        return;  // still seen on another interface or protocol
    }
    // The status for a vanished service carries only its name, type and domain.
    platform::DnssdResolvedService vanished;
    vanished.service = service->resolved.service;
    std::erase_if(services_, [&](const auto& held) { return held.get() == service; });

    const std::string key = removeCloudPrefix(vanished.service.name);
    auto status = std::make_shared<const AirPrintStatus>(std::move(vanished));
    if (delegate_) {
        delegate_->airPrintServiceMonitorDidRemoveService(*this, key, status);
    }
    // Erased after the callback, so the delegate still finds the service in netServicesAdvertised_
    // while it is being told of the removal.
    netServicesAdvertised_.erase(key);
}

}  // namespace tavrin
