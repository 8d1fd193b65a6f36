#pragma once

#include <string>

namespace tavrin::platform {

/// This computer's names as the network and the user see them.
class HostNames {
public:
    /// The multicast-DNS host name without its domain: the Avahi daemon's host name ("vm" for
    /// "vm.local"), asked over D-Bus at each call; when Avahi cannot be reached, the system host name.
    /// Safe on any thread.
    static std::string localHostName();

    /// The name the user gave this computer: the pretty host name (PRETTY_HOSTNAME of
    /// machineInfoPath, which systemd-hostnamed keeps), else the system host name.
    static std::string computerName(const std::string& machineInfoPath = "/etc/machine-info");

    /// The system host name (gethostname), without any domain part.
    static std::string systemHostName();
};

}  // namespace tavrin::platform
