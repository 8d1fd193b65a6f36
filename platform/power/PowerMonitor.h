#pragma once

#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "platform/power/PowerMonitorDelegate.h"

struct sd_bus;
struct sd_bus_slot;

namespace tavrin::platform {

/// Sleep and wake of this computer, as systemd-logind announces them on the system bus with its
/// "PrepareForSleep" signal (true before sleeping, false after waking). The signal is read on a thread
/// of its own and every announcement is handed to the main loop. The system bus is the one libsystemd
/// finds (DBUS_SYSTEM_BUS_ADDRESS, else the standard socket), so tests point it at a private bus.
class PowerMonitor {
public:
    enum class Event { willSleep, didWake };

    /// What start() found: the signal is followed (with or without logind on the bus at that moment),
    /// or the system bus could not be reached and nothing is followed.
    enum class Status { following, followingWithoutLogind, noBus };

    using Handler = std::function<void(Event)>;

    PowerMonitor() = default;
    ~PowerMonitor();
    PowerMonitor(const PowerMonitor&) = delete;
    PowerMonitor& operator=(const PowerMonitor&) = delete;

    /// Subscribes to the signal; `handler` then runs on the main loop for every announcement. Answers
    /// what was found; `detail` receives a readable reason when the bus cannot be reached.
    Status start(Handler handler, std::string* detail = nullptr);

    /// The same, telling a delegate (held weakly: a released delegate hears nothing).
    Status start(std::weak_ptr<PowerMonitorDelegate> delegate, std::string* detail = nullptr);

    /// The event's name for log lines: "willSleep" or "didWake".
    static const char* nameOf(Event event);

private:
    void runThread();

    std::shared_ptr<Handler> handler_;
    sd_bus* bus_ = nullptr;
    sd_bus_slot* slot_ = nullptr;
    int wakeFd_ = -1;
    std::thread thread_;
};

}  // namespace tavrin::platform
