#pragma once

#include <chrono>
#include <thread>

namespace tavrin::test {

/// Asks `condition` every `interval` until it holds or `timeoutMs` has passed; answers whether it
/// holds. Tests wait for what another thread or program does with this instead of a fixed sleep, so
/// that a loaded machine only makes them slower.
template <typename Condition>
bool waitUntil(Condition&& condition, int timeoutMs = 20000,
               std::chrono::milliseconds interval = std::chrono::milliseconds(20)) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(interval);
    }
    return true;
}

}  // namespace tavrin::test
