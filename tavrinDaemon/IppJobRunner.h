#pragma once

#include <cstddef>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "tavrinDaemon/DaemonLimits.h"

namespace tavrin {

/// Runs the slow part of print jobs (conversion and delivery) apart from the IPP server's request
/// handler, so that one job never holds the requests of other clients: each job on a thread of its
/// own, at most one job at a time per client address and at most setMaxJobs() in all. A job beyond
/// either bound is not queued; run() refuses it and the client is told to try again later.
///
/// Threads: run() from any thread (the request handler in practice); a job runs on its own thread
/// and must not throw. shutDown() waits for every job that runs.
class IppJobRunner {
public:
    IppJobRunner() = default;
    ~IppJobRunner();
    IppJobRunner(const IppJobRunner&) = delete;
    IppJobRunner& operator=(const IppJobRunner&) = delete;

    /// The bound on jobs running at once (at least 1); jobs running already are not affected.
    void setMaxJobs(std::size_t maxJobs);

    enum class Refusal { none, peerBusy, serverBusy, shutDown };
    /// Starts `job` for the client `peer`; answers why it did not (nothing started then).
    Refusal run(const std::string& peer, std::function<void()> job);

    /// Jobs running now.
    std::size_t runningJobs() const;

    /// Refuses every further job and waits for those that run.
    void shutDown();

private:
    struct Worker {
        std::thread thread;
        bool done = false;  // guarded by mutex_
    };
    void reapFinished(std::list<std::unique_ptr<Worker>>& finished);

    mutable std::mutex mutex_;
    std::size_t maxJobs_ = DaemonLimits::kDefaultMaxJobs;
    std::multiset<std::string> peers_;
    std::list<std::unique_ptr<Worker>> workers_;
    bool shutDown_ = false;
};

}  // namespace tavrin
