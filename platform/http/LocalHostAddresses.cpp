/*
 * Lists this machine's IPv4 and IPv6 interface addresses as text, each under its own key. list()
 * walks the interface list from getifaddrs(), skips entries with no address or of another family,
 * turns each address into text through stringFromSockAddr(), and pairs it with the first unused
 * "name.N" key. When getifaddrs() fails, the list is empty.
 */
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
        // Counts up from 0 until the key is free, so a second address on eth0 gets "eth0.1". Each
        // try scans the whole list.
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
    // Reached only after getifaddrs() succeeded, so the list is freed once, after every text has
    // been copied out.
    freeifaddrs(interfaces);
    return addresses;
}

std::optional<std::string> LocalHostAddresses::stringFromSockAddr(const sockaddr* address) {
    if (!address) {
        return std::nullopt;
    }
    const void* raw = nullptr;
    // Only these two families are converted; any other family answers nullopt, and list() skips
    // it.
    if (address->sa_family == AF_INET) {
        raw = &reinterpret_cast<const sockaddr_in*>(address)->sin_addr;
    } else if (address->sa_family == AF_INET6) {
        raw = &reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr;
    } else {
        return std::nullopt;
    }
    char buffer[INET6_ADDRSTRLEN] = {};  // room for either family
    if (!inet_ntop(address->sa_family, raw, buffer, sizeof buffer)) {
        return std::nullopt;
    }
    return std::string(buffer);
}

}  // namespace tavrin::platform
