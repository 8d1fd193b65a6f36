#pragma once

#include <chrono>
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
///
/// Only logind's own signals count: their sender must be the unique name that owns
/// "org.freedesktop.login1" when they arrive. Any local user can send a signal on the system bus, and
/// one addressed to this connection passes every match rule, so the owner is checked for every signal
/// and followed through the bus's NameOwnerChanged (logind may start after the monitor, or restart).
///
/// What reaches the handler: every sleep, as it comes. A wake only after a sleep (a wake after a wake
/// is dropped), and wakes at most once per wake interval: a wake that comes within the interval after
/// the last one handed on is held and handed on when the interval ends, any further wakes meanwhile
/// with it as one. The interval bounds what a burst of sleeps and wakes (a suspend that fails again and
/// again) costs the handler, without losing the last wake.
class PowerMonitor {
public:
    enum class Event { willSleep, didWake };

    /// What start() found: the signal is followed (with or without logind on the bus at that moment),
    /// or the system bus could not be reached and nothing is followed.
    enum class Status { following, followingWithoutLogind, noBus };

    using Handler = std::function<void(Event)>;

    /// The shortest time between two wakes handed on.
    static constexpr std::chrono::milliseconds kWakeInterval{10000};

    explicit PowerMonitor(std::chrono::milliseconds wakeInterval = kWakeInterval);
    ~PowerMonitor();
    PowerMonitor(const PowerMonitor&) = delete;
    PowerMonitor& operator=(const PowerMonitor&) = delete;

    /// Subscribes to the signal; `handler` then runs on the main loop for the announcements that count
    /// (see above), until the monitor is destroyed. Answers what was found; `detail` receives a
    /// readable reason when the bus cannot be reached.
    Status start(Handler handler, std::string* detail = nullptr);

    /// The same, telling a delegate (held weakly: a released delegate hears nothing).
    Status start(std::weak_ptr<PowerMonitorDelegate> delegate, std::string* detail = nullptr);

    /// The event's name for log lines: "willSleep" or "didWake".
    static const char* nameOf(Event event);

private:
    class Relay;
    struct Signals;

    void runThread();

    std::chrono::milliseconds wakeInterval_;
    std::shared_ptr<Relay> relay_;  // main thread
    std::string logindOwner_;       // unique name, empty while none; the bus thread once it runs
    sd_bus* bus_ = nullptr;
    sd_bus_slot* ownerSlot_ = nullptr;
    sd_bus_slot* slot_ = nullptr;
    int wakeFd_ = -1;
    std::thread thread_;
};

}  // namespace tavrin::platform
