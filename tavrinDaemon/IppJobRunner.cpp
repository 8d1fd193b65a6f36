#include "tavrinDaemon/IppJobRunner.h"

#include <algorithm>

namespace tavrin {

IppJobRunner::~IppJobRunner() {
    shutDown();
}

void IppJobRunner::setMaxJobs(std::size_t maxJobs) {
    std::lock_guard lock(mutex_);
    maxJobs_ = std::max<std::size_t>(maxJobs, 1);
}

std::size_t IppJobRunner::runningJobs() const {
    std::lock_guard lock(mutex_);
    return peers_.size();
}

// Moves the threads of finished jobs out of the list (mutex held), to be joined outside the lock.
void IppJobRunner::reapFinished(std::list<std::unique_ptr<Worker>>& finished) {
    for (auto it = workers_.begin(); it != workers_.end();) {
        if ((*it)->done) {
            finished.push_back(std::move(*it));
            it = workers_.erase(it);
        } else {
            ++it;
        }
    }
}

IppJobRunner::Refusal IppJobRunner::run(const std::string& peer, std::function<void()> job) {
    std::list<std::unique_ptr<Worker>> finished;
    Refusal refusal = Refusal::none;
    {
        std::lock_guard lock(mutex_);
        reapFinished(finished);
        if (shutDown_) {
            refusal = Refusal::shutDown;
        } else if (peers_.count(peer) > 0) {
            refusal = Refusal::peerBusy;
        } else if (peers_.size() >= maxJobs_) {
            refusal = Refusal::serverBusy;
        } else {
            peers_.insert(peer);
            auto worker = std::make_unique<Worker>();
            Worker* raw = worker.get();
            worker->thread = std::thread([this, raw, peer, job = std::move(job)] {
                job();
                std::lock_guard done(mutex_);
                peers_.erase(peers_.find(peer));
                raw->done = true;
            });
            workers_.push_back(std::move(worker));
        }
    }
    for (auto& worker : finished) {
        worker->thread.join();  // done: it only returns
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
