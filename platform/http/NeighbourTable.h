#pragma once

#include <boost/asio/ip/address.hpp>
#include <cstddef>
#include <optional>
#include <string>

namespace tavrin::platform {

/// The kernel's neighbour table (ARP for IPv4, neighbour discovery for IPv6), read over rtnetlink:
/// which link-layer address stands behind a peer's IP address on one of this computer's links. One
/// host on the link answers for its IPv4, link-local and global addresses with the same link-layer
/// address, so that address tells the host apart whatever IP addresses it uses. No state.
class NeighbourTable {
public:
    /// Bounds on one lookup (the bytes read; how long a read, or reads interrupted by signals, may
    /// wait for the kernel), so that nothing unforeseen can hold the caller: past either, the lookup
    /// answers nothing.
    static constexpr std::size_t kMaxDumpBytes = 4u << 20;
    static constexpr int kTimeoutMs = 500;

    /// The link-layer address ("02:00:5e:10:00:01", lower-case hex) the table holds for `peer`, in the
    /// calling thread's network namespace; for an IPv6 address with a scope id (link-local), on that
    /// interface only. Only an entry whose address is known counts (reachable, stale, delay, probe,
    /// permanent). Nothing when no such entry holds `peer` (a peer behind a router, loopback, a
    /// resolution that is incomplete or failed), when entries on several interfaces name different
    /// link-layer addresses, or when the table cannot be read.
    ///
    /// Costs one dump request of one address family: linear in the table's size, which the kernel
    /// bounds (gc_thresh3, 1024 entries by default); it never waits on another process.
    static std::optional<std::string> linkLayerAddress(const boost::asio::ip::address& peer);
};

}  // namespace tavrin::platform
