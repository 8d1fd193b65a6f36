#pragma once

#include <boost/asio/ip/address.hpp>

namespace tavrin::platform {

/// Which peers the HTTP server serves: loopback, and addresses inside the subnet of one of this
/// computer's interfaces (IPv6 link-local included), as CUPS's "Allow @LOCAL" does. Interfaces are
/// looked up at every check, so a changed network is seen at the next connection.
class LocalNetworkPolicy {
public:
    static bool isLocalPeer(const boost::asio::ip::address& peer);
};

}  // namespace tavrin::platform
