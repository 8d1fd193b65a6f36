#pragma once

#include <optional>
#include <string>
#include <vector>

namespace tavrin::platform {

/// This computer's print queues, as the CUPS scheduler that libcups reaches knows them (the
/// CUPS_SERVER environment variable points libcups at another scheduler, as the tests do). Each call
/// waits at most CupsConnection::timeout() for the scheduler.
class PrintQueues {
public:
    /// The names of every queue and class of the scheduler (not the per-user instances, nor network
    /// printers that libcups discovers itself), in the order CUPS lists them; nothing when the
    /// scheduler cannot be reached (stopped, restarting) or does not answer in time, which is not the same
    /// as having no queues.
    static std::optional<std::vector<std::string>> queueNames();

    /// Whether CUPS knows a queue of that name (false when it does not answer in time).
    static bool queueExists(const std::string& name);
};

}  // namespace tavrin::platform
