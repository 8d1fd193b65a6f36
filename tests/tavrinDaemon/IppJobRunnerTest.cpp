// The job runner's bounds: one job at a time per client address, a few in all, no host and no kind of
// destination with every slot, and nothing queued.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "tavrinDaemon/IppJobRunner.h"

namespace tavrin {
namespace {

using Category = IppJobRunner::Category;
using Refusal = IppJobRunner::Refusal;

// Jobs that run until the gate opens.
class Gate {
public:
    IppJobRunner::Job job() {
        return [this](const IppJobRunner::ReleaseSlot&) {
            std::unique_lock lock(mutex_);
            ++entered_;
            changed_.notify_all();
            changed_.wait(lock, [this] { return open_; });
        };
    }
    void waitForEntered(int count) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return entered_ >= count; });
    }
    void open() {
        std::lock_guard lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int entered_ = 0;
    bool open_ = false;
};

TEST(IppJobRunner, OneJobPerPeerAndAFewInAll) {
    IppJobRunner runner;
    runner.setMaxJobs(2);
    Gate gate;
    EXPECT_EQ(runner.run("10.0.0.1", gate.job()), Refusal::none);
    EXPECT_EQ(runner.run("10.0.0.1", gate.job()), Refusal::peerBusy);
    EXPECT_EQ(runner.run("10.0.0.2", gate.job()), Refusal::none);
    EXPECT_EQ(runner.run("10.0.0.3", gate.job()), Refusal::serverBusy);
    gate.waitForEntered(2);
    EXPECT_EQ(runner.runningJobs(), 2u);
    gate.open();
    runner.shutDown();
    EXPECT_EQ(runner.runningJobs(), 0u);
    EXPECT_EQ(runner.run("10.0.0.3", gate.job()), Refusal::shutDown);
}

TEST(IppJobRunner, APeerMayPrintAgainOnceItsJobEnded) {
    Gate gate;  // outlives the runner's threads
    gate.open();
    IppJobRunner runner;
    for (int i = 0; i < 3; ++i) {
        Refusal refusal = Refusal::peerBusy;
        // The previous job of the peer may still be ending on its thread.
        while ((refusal = runner.run("10.0.0.1", gate.job())) == Refusal::peerBusy) {
            std::this_thread::yield();
        }
        EXPECT_EQ(refusal, Refusal::none);
        gate.waitForEntered(i + 1);
    }
}

// A job frees its slot before it answers its client: once it has, the client's next job runs, even
// though the first job's thread has not ended yet.
TEST(IppJobRunner, AJobsSlotIsFreeOnceItSaysSo) {
    Gate gate;
    std::mutex mutex;
    std::condition_variable changed;
    bool released = false;
    IppJobRunner runner;
    runner.setMaxJobs(1);
    ASSERT_EQ(runner.run("10.0.0.1",
                         [&](const IppJobRunner::ReleaseSlot& releaseSlot) {
                             releaseSlot();
                             releaseSlot();  // once is enough; again does nothing
                             {
                                 std::lock_guard lock(mutex);
                                 released = true;
                                 changed.notify_all();
                             }
                             gate.job()(releaseSlot);
                         }),
              Refusal::none);
    {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return released; });
    }
    EXPECT_EQ(runner.runningJobs(), 0u);
    EXPECT_EQ(runner.run("10.0.0.1", gate.job()), Refusal::none);
    EXPECT_EQ(runner.run("10.0.0.2", gate.job()), Refusal::serverBusy);  // the one slot is taken again
    gate.open();
}

// IPv6 peers count against their /64 network: one host, whatever its addresses, gets at most half of
// the slots; other networks and IPv4 addresses (each a peer of its own) take the rest.
TEST(IppJobRunner, OneIpv6NetworkHoldsAtMostHalfOfTheSlots) {
    struct Case {
        std::size_t maxJobs;
        std::vector<std::pair<std::string, Refusal>> runs;
    };
    const std::vector<Case> cases{
        {4,
         {{"fd00:1:2:3::1", Refusal::none},
          {"fd00:1:2:3:aaaa::2", Refusal::none},
          {"fd00:1:2:3::3", Refusal::serverBusy},
          {"fd00:1:2:4::1", Refusal::none},
          {"::ffff:10.0.0.1", Refusal::none},
          {"10.0.0.2", Refusal::serverBusy}}},
        {4,
         {{"10.0.0.1", Refusal::none},
          {"10.0.0.2", Refusal::none},
          {"10.0.0.3", Refusal::none},
          {"10.0.0.4", Refusal::none}}},
        {3, {{"fe80::1%lo", Refusal::none}, {"fe80::2%lo", Refusal::serverBusy}, {"::1", Refusal::none}}},
        {1, {{"fd00::1", Refusal::none}, {"fd00::2", Refusal::serverBusy}}},
    };
    for (const auto& [maxJobs, runs] : cases) {
        Gate gate;
        IppJobRunner runner;
        runner.setMaxJobs(maxJobs);
        for (const auto& [peer, expected] : runs) {
            EXPECT_EQ(runner.run(peer, gate.job()), expected) << peer << " of " << maxJobs << " slots";
        }
        gate.open();
        runner.shutDown();
    }
}

// A host known behind its addresses (its link-layer address, for a peer on this computer's link) gets
// at most half of the slots whatever addresses it uses: IPv4, link-local and several /64 networks. Its
// networks are still counted as before, and a peer whose host is unknown by its network alone.
TEST(IppJobRunner, OneHostHoldsAtMostHalfOfTheSlotsWhateverItsAddresses) {
    struct Run {
        std::string peer;
        std::string host;
        Refusal expected;
    };
    const std::string phone = "02:7a:00:00:01:02";
    const std::vector<std::pair<std::size_t, std::vector<Run>>> cases{
        {4,
         {{"10.0.0.2", phone, Refusal::none},
          {"fe80::2%lo", phone, Refusal::none},
          {"fd00:1:2:3::a", phone, Refusal::serverBusy},
          {"fd00:1:2:4::b", phone, Refusal::serverBusy},
          {"10.0.0.2", phone, Refusal::peerBusy},
          {"10.0.0.3", "02:7a:00:00:02:02", Refusal::none},
          {"10.0.0.4", "", Refusal::none}}},
        {4,
         {{"fd00:1:2:3::a", "", Refusal::none},
          {"fd00:1:2:3::b", "02:7a:00:00:02:02", Refusal::none},
          {"fd00:1:2:3::c", "02:7a:00:00:03:02", Refusal::serverBusy},
          {"10.0.0.5", "", Refusal::none}}},
        {5,
         {{"10.0.0.2", phone, Refusal::none},
          {"fd00::2", phone, Refusal::none},
          {"fd01::2", phone, Refusal::serverBusy}}},
        {1, {{"10.0.0.2", phone, Refusal::none}, {"10.0.0.3", "02:7a:00:00:02:02", Refusal::serverBusy}}},
    };
    for (const auto& [maxJobs, runs] : cases) {
        Gate gate;
        IppJobRunner runner;
        runner.setMaxJobs(maxJobs);
        for (const auto& run : runs) {
            EXPECT_EQ(runner.run(run.peer, gate.job(), Category::folderOrApplication, run.host), run.expected)
                << run.peer << " of host '" << run.host << "', " << maxJobs << " slots";
        }
        gate.open();
        runner.shutDown();
    }
}

// Jobs to CUPS queues (which may all wait on a cupsd that does not answer) hold at most half of the
// slots, rounded up; the others stay for the printers that save or open documents.
TEST(IppJobRunner, CupsJobsHoldAtMostHalfOfTheSlots) {
    for (const auto& [maxJobs, cupsSlots] :
         {std::pair<std::size_t, std::size_t>{4, 2}, {3, 2}, {2, 1}, {1, 1}}) {
        Gate gate;
        IppJobRunner runner;
        runner.setMaxJobs(maxJobs);
        std::size_t peer = 0;
        const auto next = [&] { return "10.0.0." + std::to_string(++peer); };
        for (std::size_t i = 0; i < cupsSlots; ++i) {
            EXPECT_EQ(runner.run(next(), gate.job(), Category::cupsQueue), Refusal::none) << maxJobs;
        }
        EXPECT_EQ(runner.run(next(), gate.job(), Category::cupsQueue), Refusal::serverBusy) << maxJobs;
        for (std::size_t i = cupsSlots; i < maxJobs; ++i) {
            EXPECT_EQ(runner.run(next(), gate.job(), Category::folderOrApplication), Refusal::none)
                << maxJobs;
        }
        EXPECT_EQ(runner.run(next(), gate.job()), Refusal::serverBusy) << maxJobs;
        gate.open();
        runner.shutDown();
        EXPECT_EQ(runner.runningJobs(), 0u);
    }
}

// When no thread can be had, the job is refused and holds no slot: the client gets an answer, and once
// threads can be had again every client is served. A finished job's thread waiting to be joined at
// that moment is joined all the same (the process goes on).
TEST(IppJobRunner, AJobWithoutAThreadIsRefusedAndHoldsNoSlot) {
    std::atomic<bool> failing{false};
    IppJobRunner runner([&](std::function<void()> body) {
        if (failing) {
            throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
        }
        return std::thread(std::move(body));
    });
    runner.setMaxJobs(4);
    std::atomic<int> ran{0};
    const auto counted = [&](const IppJobRunner::ReleaseSlot&) { ++ran; };
    ASSERT_EQ(runner.run("10.0.0.9", counted), Refusal::none);
    while (runner.runningJobs() > 0) {
        std::this_thread::yield();  // the finished job's thread is now waiting to be joined
    }
    failing = true;
    for (const char* peer : {"10.0.0.1", "10.0.0.2", "10.0.0.3", "10.0.0.4", "fd00::1"}) {
        EXPECT_EQ(runner.run(peer, counted, Category::cupsQueue), Refusal::noThread) << peer;
    }
    EXPECT_EQ(runner.runningJobs(), 0u);
    failing = false;
    Gate gate;
    for (const char* peer : {"10.0.0.1", "fd00::1", "10.0.0.2"}) {
        EXPECT_EQ(runner.run(peer, gate.job(), Category::cupsQueue),
                  peer == std::string("10.0.0.2") ? Refusal::serverBusy : Refusal::none)
            << peer;
    }
    EXPECT_EQ(runner.run("10.0.0.3", gate.job()), Refusal::none);
    EXPECT_EQ(runner.run("10.0.0.4", gate.job()), Refusal::none);
    gate.open();
    runner.shutDown();
    EXPECT_EQ(ran, 1);
}

}  // namespace
}  // namespace tavrin
