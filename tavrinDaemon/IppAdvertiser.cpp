#include "tavrinDaemon/IppAdvertiser.h"

#include "platform/dnssd/DnssdService.h"

namespace tavrin {

IppAdvertiser::IppAdvertiser() = default;

IppAdvertiser::~IppAdvertiser() = default;

void IppAdvertiser::advertise(const std::string& name, std::uint16_t port, std::vector<std::uint8_t> txt) {
    auto service =
        std::make_shared<platform::DnssdService>(name, kServiceType, kServiceDomain, port, std::move(txt));
    service->publish();
    std::lock_guard lock(mutex_);
    service_ = std::move(service);
}

void IppAdvertiser::withdraw() {
    std::shared_ptr<platform::DnssdService> service;
    {
        std::lock_guard lock(mutex_);
        service = std::move(service_);
    }
    if (service) {
        service->stop();
    }
}

std::shared_ptr<platform::DnssdService> IppAdvertiser::service() const {
    std::lock_guard lock(mutex_);
    return service_;
}

}  // namespace tavrin
