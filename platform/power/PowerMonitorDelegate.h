#pragma once

#include <string>

namespace tavrin::platform {

/// Receives sleep and wake on the main thread (MainLoop), with the event's name for log lines
/// ("willSleep", "didWake").
class PowerMonitorDelegate {
public:
    virtual ~PowerMonitorDelegate() = default;
    virtual void receiveSleepNote(const std::string& notificationName) = 0;
    virtual void receiveWakeNote(const std::string& notificationName) = 0;
};

}  // namespace tavrin::platform
