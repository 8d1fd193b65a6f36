#include "platform/http/LocalHostAddresses.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>

#include <algorithm>

namespace tavrin::platform {

LocalHostAddresses::AddressList LocalHostAddresses::list() {
    AddressList addresses;
    ifaddrs* interfaces = nullptr;
    if (getifaddrs(&interfaces) != 0) {
        return addresses;
    }
    for (const ifaddrs* entry = interfaces; entry; entry = entry->ifa_next) {
        if (!entry->ifa_addr) {
            continue;
        }
        const auto text = stringFromSockAddr(entry->ifa_addr);
        if (!text) {
            continue;
        }
        const std::string name = entry->ifa_name ? entry->ifa_name : "";
        for (int counter = 0;; ++counter) {
            std::string key = name + "." + std::to_string(counter);
            const bool taken = std::any_of(addresses.begin(), addresses.end(),
                                           [&](const auto& held) { return held.first == key; });
            if (!taken) {
                addresses.emplace_back(std::move(key), *text);
                break;
            }
        }
    }
    freeifaddrs(interfaces);
    return addresses;
}

std::optional<std::string> LocalHostAddresses::stringFromSockAddr(const sockaddr* address) {
    if (!address) {
        return std::nullopt;
    }
    if (address->sa_family == AF_INET) {
        char buffer[INET_ADDRSTRLEN] = {};
        const auto* in = reinterpret_cast<const sockaddr_in*>(address);
        if (!inet_ntop(AF_INET, &in->sin_addr, buffer, sizeof buffer)) {
            return std::nullopt;
        }
        return std::string(buffer);
    }
    if (address->sa_family == AF_INET6) {
        char buffer[INET6_ADDRSTRLEN] = {};
        const auto* in6 = reinterpret_cast<const sockaddr_in6*>(address);
        if (!inet_ntop(AF_INET6, &in6->sin6_addr, buffer, sizeof buffer)) {
            return std::nullopt;
        }
        return std::string(buffer);
    }
    return std::nullopt;
}

}  // namespace tavrin::platform
