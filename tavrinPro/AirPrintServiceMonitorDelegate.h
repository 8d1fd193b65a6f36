#pragma once

#include <memory>
#include <string>

namespace tavrin {

class AirPrintServiceMonitor;
class AirPrintStatus;

/// Receives the printers an AirPrintServiceMonitor finds, on the main thread. The key of a printer is
/// its service name with the cloud marker removed.
class AirPrintServiceMonitorDelegate {
public:
    virtual ~AirPrintServiceMonitorDelegate() = default;

    /// A printer resolved with TXT data; a later resolution of it reports it again with a new record.
    virtual void airPrintServiceMonitorDidAddService(AirPrintServiceMonitor& monitor, const std::string& key,
                                                     std::shared_ptr<const AirPrintStatus> status) = 0;

    /// A printer vanished, or the monitor stopped. On a vanishing, `status` is made from the vanished
    /// service (nothing resolved), not the record reported as added; on a stop it is the stored record.
    virtual void airPrintServiceMonitorDidRemoveService(AirPrintServiceMonitor& monitor,
                                                        const std::string& key,
                                                        std::shared_ptr<const AirPrintStatus> status) = 0;

    /// Optional: a service appeared (its name as advertised, marker included, and its type), before it
    /// is resolved.
    virtual void airPrintServiceMonitorDidFindService(AirPrintServiceMonitor& monitor,
                                                      const std::string& name,
                                                      const std::string& serviceType) {
        (void)monitor;
        (void)name;
        (void)serviceType;
    }
};

}  // namespace tavrin
