#pragma once

#include <string>

namespace tavrin::platform {

/// Receives sleep and wake on the main thread (MainLoop), with the event's name for log lines
/// ("willSleep", "didWake"), as PowerMonitor hands them on: logind's own only, a wake only after a
/// sleep, and wakes at most once per PowerMonitor's wake interval.
class PowerMonitorDelegate {
public:
    virtual ~PowerMonitorDelegate() = default;
    virtual void receiveSleepNote(const std::string& notificationName) = 0;
    virtual void receiveWakeNote(const std::string& notificationName) = 0;
};

}  // namespace tavrin::platform
