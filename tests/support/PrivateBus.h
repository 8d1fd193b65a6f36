#pragma once

#include <chrono>
#include <string>

#include "platform/process/ChildProcess.h"

namespace tavrin::test {

/// A message bus of a test's own (dbus-daemon under the session bus's rules, which let a test's
/// connection own any name), standing in for the system bus or a session bus. It listens on
/// "<folder>/bus", and what it prints goes to "<folder>/bus.log". The destructor stops it.
///
///   PrivateBus bus;
///   ASSERT_TRUE(bus.start(folder));
///   setenv("DBUS_SYSTEM_BUS_ADDRESS", bus.address().c_str(), 1);
class PrivateBus {
public:
    /// Starts the bus and waits until it listens: it prints its address only then, while its socket
    /// file appears a moment before. False when it does not start, or listen within 10 s.
    bool start(const std::string& folder);
    /// Stops the bus, waiting at most `patience` before it is killed.
    void stop(std::chrono::milliseconds patience = std::chrono::seconds(2));

    /// "unix:path=<folder>/bus".
    const std::string& address() const { return address_; }

private:
    platform::ChildProcess daemon_;
    std::string address_;
};

}  // namespace tavrin::test
