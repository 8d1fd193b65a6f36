/*
 * Decides whether a peer is local. Loopback always is. Otherwise the interface list is read fresh
 * from getifaddrs, and the peer is compared with each address of its own family under that
 * interface's netmask. The scan stops at the first match.
 */
#include "platform/http/LocalNetworkPolicy.h"

#include <ifaddrs.h>
#include <netinet/in.h>

#include <array>
#include <cstring>

namespace tavrin::platform {

namespace {

bool samePrefix(const unsigned char* a, const unsigned char* b, const unsigned char* mask, std::size_t size) {
    for (std::size_t i = 0; i < size; ++i) {
        if ((a[i] & mask[i]) != (b[i] & mask[i])) {
            return false;
        }
    }
    return true;
}

}  // namespace

bool LocalNetworkPolicy::isLocalPeer(const boost::asio::ip::address& address) {
    auto peer = address;
    // An IPv4 client on an IPv6 socket arrives as ::ffff:a.b.c.d. Unwrapping it lets the loopback
    // test and the AF_INET entries apply.
    if (peer.is_v6() && peer.to_v6().is_v4_mapped()) {
        peer = boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, peer.to_v6());
    }
    if (peer.is_loopback()) {
        return true;
    }
    ifaddrs* list = nullptr;
    // When the interface list cannot be read, no peer other than loopback counts as local.
    if (getifaddrs(&list) != 0) {
        return false;
    }
    bool local = false;
    for (const ifaddrs* entry = list; entry != nullptr && !local; entry = entry->ifa_next) {
        if (entry->ifa_addr == nullptr || entry->ifa_netmask == nullptr) {
            continue;
        }
        if (peer.is_v4() && entry->ifa_addr->sa_family == AF_INET) {
            const auto bytes = peer.to_v4().to_bytes();
            const auto* own = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr);
            const auto* mask = reinterpret_cast<const sockaddr_in*>(entry->ifa_netmask);
            local = samePrefix(bytes.data(), reinterpret_cast<const unsigned char*>(&own->sin_addr),
                               reinterpret_cast<const unsigned char*>(&mask->sin_addr), bytes.size());
        } else if (peer.is_v6() && entry->ifa_addr->sa_family == AF_INET6) {
            const auto bytes = peer.to_v6().to_bytes();
            const auto* own = reinterpret_cast<const sockaddr_in6*>(entry->ifa_addr);
            const auto* mask = reinterpret_cast<const sockaddr_in6*>(entry->ifa_netmask);
            local = samePrefix(bytes.data(), own->sin6_addr.s6_addr, mask->sin6_addr.s6_addr, bytes.size());
        }
    }
    // The list is freed on every path past a successful getifaddrs, including an early match.
    freeifaddrs(list);
    return local;
}

}  // namespace tavrin::platform
