/*
 * Checks that, once QtMainLoop::install() has run inside the one QCoreApplication, work posted to
 * MainLoop::shared() from another thread runs on the main thread in the order posted, delayed work
 * waits its delay, FileWatcher events arrive on the main thread, and the Avahi poll adapter
 * reports readable descriptors and fires timeouts. Every test first calls application(), so the
 * application and the installed loop exist before anything is posted; spinUntil then pumps Qt's
 * queue until a condition holds. The Avahi tests call the AvahiPoll function table directly.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/dnssd/AvahiLoopPoll.h"
#include "platform/filewatch/FileWatcher.h"
#include "platform/loop/MainLoop.h"
#include "platform/qtloop/AvahiQtPoll.h"
#include "platform/qtloop/QtMainLoop.h"

using tavrin::platform::AvahiLoopPoll;
using tavrin::platform::AvahiQtPoll;
using tavrin::platform::FileWatcher;
using tavrin::platform::FileWatcherDelegate;
using tavrin::platform::MainLoop;
using tavrin::platform::QtMainLoop;

namespace {

// One application for the whole test program, as in the applications themselves.
QCoreApplication& application() {
    // These are static because QCoreApplication keeps argc and argv for its whole life; locals
    // would dangle once this function returns.
    static int argc = 1;
    static char name[] = "QtMainLoopTest";
    static char* argv[] = {name, nullptr};
    // The lambda runs only on the first call, so install() follows the application's creation
    // exactly once; the application is never deleted.
    static auto* app = [] {
        auto* made = new QCoreApplication(argc, argv);
        QtMainLoop::install();
        return made;
    }();
    return *app;
}

// Runs the Qt loop until `done` answers true or the time is up.
bool spinUntil(const std::function<bool()>& done, qint64 limitMs = 10000) {
    QElapsedTimer clock;
    clock.start();
    // done() is asked again on return, so a condition met on the last pass still answers true;
    // each wait blocks at most 50 ms, so the time check comes at least that often.
    while (!done() && clock.elapsed() < limitMs) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    }
    return done();
}

TEST(QtMainLoop, RunsWorkPostedFromAnyThreadOnTheMainThreadInOrder) {
    application();
    std::vector<int> order;
    std::atomic<bool> onMain{true};
    // The thread is joined before the loop spins, so all 100 items are queued before any runs;
    // order is touched only by the posted work.
    std::thread other([&] {
        for (int i = 0; i < 100; ++i) {
            MainLoop::shared().post([&, i] {
                // Once any item runs off the main thread, onMain stays false.
                onMain = onMain && MainLoop::shared().isMainThread();
                order.push_back(i);
            });
        }
    });
    other.join();
    ASSERT_TRUE(spinUntil([&] { return order.size() == 100; }));
    EXPECT_TRUE(onMain);
    for (int i = 0; i < 100; ++i) {
        EXPECT_EQ(order[i], i);
    }
}

TEST(QtMainLoop, RunsDelayedWorkAfterItsDelay) {
    application();
    QElapsedTimer clock;
    clock.start();
    qint64 ranAfter = -1;
    MainLoop::shared().postAfter(std::chrono::milliseconds(200), [&] { ranAfter = clock.elapsed(); });
    ASSERT_TRUE(spinUntil([&] { return ranAfter >= 0; }));
    // The bound leaves 10 ms, 5% of 200, for a timer that fires slightly early.
    EXPECT_GE(ranAfter, 190);
}

struct RecordingDelegate : FileWatcherDelegate {
    std::vector<std::string> kinds;
    bool onMain = true;
    void fileWatcherDidReceiveEvent(FileWatcher&, const std::string& kind, const std::string&) override {
        onMain = onMain && MainLoop::shared().isMainThread();
        kinds.push_back(kind);
    }
};

TEST(QtMainLoop, DeliversFileWatchEventsOnTheMainThread) {
    application();
    // The process id in the name keeps runs at the same time apart.
    const auto folder = std::filesystem::temp_directory_path() / ("qtloop-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    const auto file = folder / "watched.plist";
    std::ofstream(file) << "one";
    auto watcher = FileWatcher::create();
    ASSERT_TRUE(watcher);
    auto delegate = std::make_shared<RecordingDelegate>();
    watcher->setDelegate(delegate);
    // The watch is added after the first write, so only writing "two" should be reported.
    ASSERT_TRUE(watcher->addPath(file.string(), FileWatcher::Events::writes));
    std::ofstream(file) << "two";
    EXPECT_TRUE(spinUntil([&] { return !delegate->kinds.empty(); }));
    EXPECT_EQ(delegate->kinds.front(), FileWatcher::kindWrite);
    EXPECT_TRUE(delegate->onMain);
    std::filesystem::remove_all(folder);
}

// Avahi's client drives the poll adapter; here the adapter is driven as the client would.
struct WatchProbe {
    int calls = 0;
    AvahiWatchEvent seen = static_cast<AvahiWatchEvent>(0);
    bool freeInCallback = false;
    const AvahiPoll* poll = nullptr;
};

TEST(AvahiQtPoll, ReportsReadableDescriptorsAndMayBeFreedInsideItsCallback) {
    application();
    EXPECT_EQ(AvahiLoopPoll::api(), AvahiQtPoll::api());
    const AvahiPoll* poll = AvahiQtPoll::api();
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    WatchProbe probe;
    probe.freeInCallback = true;
    probe.poll = poll;
    // A captureless lambda converts to the C function pointer the table expects; its state reaches
    // it through &probe.
    AvahiWatch* watch = poll->watch_new(
        poll, fds[0], AVAHI_WATCH_IN,
        [](AvahiWatch* w, int, AvahiWatchEvent event, void* userdata) {
            auto* p = static_cast<WatchProbe*>(userdata);
            ++p->calls;
            p->seen = p->poll->watch_get_events(w);
            EXPECT_EQ(event, AVAHI_WATCH_IN);
            if (p->freeInCallback) {
                p->poll->watch_free(w);
            }
        },
        &probe);
    ASSERT_NE(watch, nullptr);
    // The byte is never read, so a watch still alive would go on reporting the descriptor
    // readable.
    ASSERT_EQ(::write(fds[1], "x", 1), 1);
    ASSERT_TRUE(spinUntil([&] { return probe.calls > 0; }));
    EXPECT_EQ(probe.seen, AVAHI_WATCH_IN);
    // Freed: the unread byte reports nothing more.
    spinUntil([] { return false; }, 300);
    EXPECT_EQ(probe.calls, 1);
    ::close(fds[0]);
    ::close(fds[1]);
}

TEST(AvahiQtPoll, FiresTimeoutsOnceAndNotWhenDisabled) {
    application();
    const AvahiPoll* poll = AvahiQtPoll::api();
    int fired = 0;
    // timeout_new takes an absolute wall-clock time, so the deadline is now plus 50 ms.
    timeval soon{};
    gettimeofday(&soon, nullptr);
    soon.tv_usec += 50000;
    // Carries microseconds into seconds: 990,000 plus 50,000 becomes 1 s and 40,000 µs.
    if (soon.tv_usec >= 1000000) {
        soon.tv_sec += 1;
        soon.tv_usec -= 1000000;
    }
    auto callback = [](AvahiTimeout*, void* userdata) { ++*static_cast<int*>(userdata); };
    AvahiTimeout* once = poll->timeout_new(poll, &soon, callback, &fired);
    int disabledFired = 0;
    AvahiTimeout* disabled = poll->timeout_new(poll, &soon, callback, &disabledFired);
    // A null time disables the timeout, so disabledFired stays 0.
    poll->timeout_update(disabled, nullptr);
    ASSERT_TRUE(spinUntil([&] { return fired > 0; }));
    // The extra 300 ms gives a repeating or disabled timeout time to fire before the counts are
    // checked.
    spinUntil([] { return false; }, 300);
    EXPECT_EQ(fired, 1);
    EXPECT_EQ(disabledFired, 0);
    poll->timeout_free(once);
    poll->timeout_free(disabled);
}

}  // namespace
