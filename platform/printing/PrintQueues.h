#pragma once

#include <string>
#include <vector>

namespace tavrin::platform {

/// This computer's print queues, as the CUPS scheduler that libcups reaches knows them (the
/// CUPS_SERVER environment variable points libcups at another scheduler, as the tests do).
class PrintQueues {
public:
    /// The names of every queue and class of the scheduler (not the per-user instances, nor network
    /// printers that libcups discovers itself), in the order CUPS lists them; empty when the
    /// scheduler cannot be reached.
    static std::vector<std::string> queueNames();

    /// Whether CUPS knows a queue of that name.
    static bool queueExists(const std::string& name);
};

}  // namespace tavrin::platform
