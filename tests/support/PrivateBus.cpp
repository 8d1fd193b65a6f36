#include "tests/support/PrivateBus.h"

#include "tests/support/TestFiles.h"
#include "tests/support/Wait.h"

namespace tavrin::test {

bool PrivateBus::start(const std::string& folder) {
    address_ = "unix:path=" + folder + "/bus";
    const std::string log = folder + "/bus.log";
    if (!daemon_.start({"dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address",
                        "--address=" + address_},
                       {.output = log, .errorToOutput = true})) {
        return false;
    }
    // The printed address carries the bus's guid after the one asked for; a warning never holds it.
    return waitUntil([&] { return fileContents(log).find(address_ + ",") != std::string::npos; }, 10000);
}

void PrivateBus::stop(std::chrono::milliseconds patience) {
    daemon_.stop(patience);
}

}  // namespace tavrin::test
