#pragma once

#include <sys/socket.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tavrin::platform {

/// This computer's own interface addresses, and socket addresses as text. No state.
class LocalHostAddresses {
public:
    /// Interface key ("eth0.0") and address text, in the order of the system's interface list.
    using AddressList = std::vector<std::pair<std::string, std::string>>;

    /// Every IPv4 and IPv6 address of this computer (getifaddrs), in the system's order. Each address
    /// is stored under "<interface>.<n>" with the lowest n that interface does not use yet, so the
    /// addresses of eth0 get eth0.0, eth0.1, ... in list order, both families alike. Entries without an
    /// address and other families (link layer) are skipped; when the list cannot be read, nothing.
    static AddressList list();

    /// The numeric text of an IPv4 or IPv6 socket address (inet_ntop; no port, no scope); nothing for
    /// any other family or a null pointer.
    static std::optional<std::string> stringFromSockAddr(const sockaddr* address);
};

}  // namespace tavrin::platform
