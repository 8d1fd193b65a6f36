/*
 * Passes the shared DNS-SD client's start and stop callbacks on as the changed signal; isReachable
 * asks the client itself each time.
 */
#include "tavrinPro/AvahiAvailability.h"

namespace tavrin {

AvahiAvailability::AvahiAvailability(QObject* parent) : QObject(parent) {
    auto& client = platform::DnssdClient::shared();
    client.addListener(this);
    client.connect();
}

AvahiAvailability::~AvahiAvailability() {
    // Unregistering keeps the shared client from calling back into a destroyed object.
    platform::DnssdClient::shared().removeListener(this);
}

bool AvahiAvailability::isReachable() const {
    return platform::DnssdClient::shared().isRunning();
}

void AvahiAvailability::dnssdClientDidStart() {
    emit changed(true);
}

void AvahiAvailability::dnssdClientDidStop() {
    emit changed(false);
}

}  // namespace tavrin
