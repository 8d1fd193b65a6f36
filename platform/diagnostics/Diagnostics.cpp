/*
 * Keeps one process-wide reporter behind a mutex. report() copies the shared pointer under the
 * lock and calls it outside the lock, falling back to standard error when no reporter is set.
 */
#include "platform/diagnostics/Diagnostics.h"

#include <cstdio>
#include <exception>
#include <memory>
#include <mutex>

namespace tavrin::platform {

namespace {

std::mutex reporterMutex;

std::shared_ptr<const Diagnostics::Reporter>& currentReporter() {
    // Deliberately leaked, so reports made during static destruction still find a valid object.
    static auto* reporter = new std::shared_ptr<const Diagnostics::Reporter>();  // never destroyed
    return *reporter;
}

}  // namespace

void Diagnostics::setReporter(Reporter reporter) {
    auto next = reporter ? std::make_shared<const Reporter>(std::move(reporter)) : nullptr;
    std::lock_guard lock(reporterMutex);
    // The old reporter lives on in any report() still holding a copy.
    currentReporter() = std::move(next);
}

void Diagnostics::report(std::string_view where, std::string_view what) {
    std::shared_ptr<const Reporter> reporter;
    {
        std::lock_guard lock(reporterMutex);
        // Calling outside the lock lets a reporter itself call report() or setReporter() without
        // deadlock.
        reporter = currentReporter();
    }
    if (reporter) {
        (*reporter)(where, what);
        return;
    }
    std::fprintf(stderr, "%.*s: %.*s\n", static_cast<int>(where.size()), where.data(),
                 static_cast<int>(what.size()), what.data());
}

void Diagnostics::reportCurrentException(std::string_view where) noexcept {
    try {
        try {
            // Rethrows the exception being handled; with none active, a bare throw calls
            // std::terminate.
            throw;
        } catch (const std::exception& error) {
            report(where, error.what());
        } catch (...) {
            report(where, "an exception that is no std::exception");
        }
    } catch (...) {
        // The report itself failed (no memory left): nothing more can be done here.
    }
}

}  // namespace tavrin::platform
