#pragma once

#include <cstddef>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "tavrinDaemon/DaemonLimits.h"

namespace tavrin {

/// Runs the slow part of print jobs (conversion and delivery) apart from the IPP server's request
/// handler, so that one job never holds the requests of other clients: each job on a thread of its
/// own, in a slot of its own. A job beyond the bounds on slots is not queued; run() refuses it and the
/// client is told to try again later. The bounds, with N = setMaxJobs():
///  - one slot per client address, N in all;
///  - one IPv6 /64 network at most N / 2 (at least one): an IPv6 peer is counted by its network
///    (platform::HttpServer::peerKey()), since one host may use as many addresses of it as it likes;
///  - one host at most N / 2 (at least one), whatever addresses it uses (IPv4, link-local, several
///    /64 networks), when the caller knows the host behind the address (for a peer on this computer's
///    own link, its link-layer address: platform::NeighbourTable);
///  - jobs delivered to CUPS queues at most N / 2 rounded up (at least one), so that a cupsd that does
///    not answer leaves slots to the save-to-folder and open-with printers.
///
/// Threads: run() from any thread (the request handler in practice); a job runs on its own thread
/// and must not throw. shutDown() waits for every job that runs.
class IppJobRunner {
public:
    /// Frees the calling job's slot (once; later calls do nothing). A job calls it before it answers
    /// its client, so that the client's next job finds the slot free; the runner frees the slot when
    /// the job returns in any case.
    using ReleaseSlot = std::function<void()>;
    using Job = std::function<void(const ReleaseSlot& releaseSlot)>;
    /// Starts a thread that runs `body`; throws (std::system_error) when no thread can be had.
    using ThreadFactory = std::function<std::thread(std::function<void()> body)>;

    /// What a job delivers to, for the bound on jobs waiting on cupsd.
    enum class Category { folderOrApplication, cupsQueue };

    /// A runner whose job threads come from `threadFactory` (std::thread when empty).
    explicit IppJobRunner(ThreadFactory threadFactory = {});
    ~IppJobRunner();
    IppJobRunner(const IppJobRunner&) = delete;
    IppJobRunner& operator=(const IppJobRunner&) = delete;

    /// The bound on jobs running at once (at least 1); jobs running already are not affected.
    void setMaxJobs(std::size_t maxJobs);

    enum class Refusal { none, peerBusy, serverBusy, shutDown, noThread };
    /// Starts `job` for the client at `peer` (an address as text), on the host `host` (any text that
    /// names one host; empty when unknown: the peer is then counted by its address and network alone);
    /// answers why it did not (nothing started then, and no slot is held: noThread when no thread
    /// could be started).
    Refusal run(const std::string& peer, Job job, Category category = Category::folderOrApplication,
                const std::string& host = {});

    /// Jobs holding a slot now.
    std::size_t runningJobs() const;

    /// Refuses every further job and waits for those that run.
    void shutDown();

private:
    struct Slot {
        std::string peer;
        std::string network;  // HttpServer::peerKey() of peer
        std::string host;     // empty: unknown
        Category category;
    };
    struct Worker {
        std::thread thread;
        Slot slot;
        bool holdsSlot = false;  // guarded by mutex_
        bool done = false;       // guarded by mutex_
    };
    void reapFinished(std::list<std::unique_ptr<Worker>>& finished);
    Refusal refusalFor(const Slot& slot) const;
    void release(Worker& worker);  // mutex_ held

    ThreadFactory threadFactory_;
    mutable std::mutex mutex_;
    std::size_t maxJobs_ = DaemonLimits::kDefaultMaxJobs;
    std::list<std::unique_ptr<Worker>> workers_;
    bool shutDown_ = false;
};

}  // namespace tavrin
