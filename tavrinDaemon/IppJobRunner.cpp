#include "tavrinDaemon/IppJobRunner.h"

#include <algorithm>
#include <boost/asio/ip/address.hpp>
#include <exception>

#include "common/Log.h"
#include "platform/http/HttpServer.h"

namespace tavrin {

namespace {

// The network a peer address counts against: the address for IPv4, its /64 network for IPv6, as the
// HTTP server counts connections.
std::string networkOf(const std::string& peer) {
    boost::system::error_code error;
    const auto address = boost::asio::ip::make_address(peer, error);
    return error ? peer : platform::HttpServer::peerKey(address);
}

// Half of the slots, at least one: rounded down for one network or host, up for CUPS queues.
std::size_t halfDown(std::size_t slots) {
    return std::max<std::size_t>(slots / 2, 1);
}
std::size_t halfUp(std::size_t slots) {
    return std::max<std::size_t>((slots + 1) / 2, 1);
}

}  // namespace

IppJobRunner::IppJobRunner(ThreadFactory threadFactory) : threadFactory_(std::move(threadFactory)) {
    if (!threadFactory_) {
        threadFactory_ = [](std::function<void()> body) { return std::thread(std::move(body)); };
    }
}

IppJobRunner::~IppJobRunner() {
    shutDown();
}

void IppJobRunner::setMaxJobs(std::size_t maxJobs) {
    std::lock_guard lock(mutex_);
    maxJobs_ = std::max<std::size_t>(maxJobs, 1);
}

std::size_t IppJobRunner::runningJobs() const {
    std::lock_guard lock(mutex_);
    return static_cast<std::size_t>(std::count_if(workers_.begin(), workers_.end(),
                                                  [](const auto& worker) { return worker->holdsSlot; }));
}

// Moves the threads of finished jobs out of the list (mutex held), to be joined outside the lock.
void IppJobRunner::reapFinished(std::list<std::unique_ptr<Worker>>& finished) {
    for (auto it = workers_.begin(); it != workers_.end();) {
        if ((*it)->done) {
            finished.splice(finished.end(), workers_, it++);  // allocates nothing: cannot throw
        } else {
            ++it;
        }
    }
}

// Why a job for `slot` cannot have one now (mutex held).
IppJobRunner::Refusal IppJobRunner::refusalFor(const Slot& slot) const {
    if (shutDown_) {
        return Refusal::shutDown;
    }
    std::size_t held = 0;
    std::size_t sameNetwork = 0;
    std::size_t sameHost = 0;
    std::size_t cupsJobs = 0;
    for (const auto& worker : workers_) {
        if (!worker->holdsSlot) {
            continue;
        }
        if (worker->slot.peer == slot.peer) {
            return Refusal::peerBusy;
        }
        ++held;
        if (worker->slot.network == slot.network) {
            ++sameNetwork;
        }
        if (!slot.host.empty() && worker->slot.host == slot.host) {
            ++sameHost;
        }
        if (worker->slot.category == Category::cupsQueue) {
            ++cupsJobs;
        }
    }
    if (held >= maxJobs_ || sameNetwork >= halfDown(maxJobs_) || sameHost >= halfDown(maxJobs_) ||
        (slot.category == Category::cupsQueue && cupsJobs >= halfUp(maxJobs_))) {
        return Refusal::serverBusy;
    }
    return Refusal::none;
}

void IppJobRunner::release(Worker& worker) {
    worker.holdsSlot = false;
}

IppJobRunner::Refusal IppJobRunner::run(const std::string& peer, Job job, Category category,
                                        const std::string& host) {
    std::list<std::unique_ptr<Worker>> finished;
    Refusal refusal = Refusal::none;
    std::string failure;
    Slot slot{peer, networkOf(peer), host, category};
    {
        std::lock_guard lock(mutex_);
        reapFinished(finished);
        refusal = refusalFor(slot);
        if (refusal == Refusal::none) {
            // A thread may not be had (the process limit, memory): the job is then refused and holds
            // nothing, and the finished threads above are still joined.
            try {
                workers_.push_back(std::make_unique<Worker>());
                Worker* raw = workers_.back().get();
                raw->slot = std::move(slot);
                try {
                    raw->holdsSlot = true;
                    raw->thread = threadFactory_([this, raw, job = std::move(job)] {
                        const ReleaseSlot releaseSlot = [this, raw] {
                            std::lock_guard released(mutex_);
                            release(*raw);
                        };
                        job(releaseSlot);
                        std::lock_guard done(mutex_);
                        release(*raw);
                        raw->done = true;
                    });
                } catch (...) {
                    workers_.pop_back();
                    throw;
                }
            } catch (const std::exception& error) {
                refusal = Refusal::noThread;
                failure = error.what();
            } catch (...) {
                refusal = Refusal::noThread;
            }
        }
    }
    for (auto& worker : finished) {
        worker->thread.join();  // done: it only returns
    }
    if (refusal == Refusal::noThread) {
        TLOG_ERROR("A job thread could not be started: {}", failure);
    }
    return refusal;
}

void IppJobRunner::shutDown() {
    std::list<std::unique_ptr<Worker>> all;
    {
        std::lock_guard lock(mutex_);
        shutDown_ = true;
        all.swap(workers_);
    }
    for (auto& worker : all) {
        worker->thread.join();
    }
}

}  // namespace tavrin
