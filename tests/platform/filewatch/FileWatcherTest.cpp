/*
 * Tests that FileWatcher hands its events to a delegate on the main loop's thread, naming each
 * event's kind and the path as it was added. Recorder keeps the (kind, path) pairs in arrival
 * order. settle writes to a sentinel watched in SetUp, runs the main loop until the sentinel's
 * event arrives, and answers only the events recorded before it, then clears the record. Each test
 * calls settle after its changes, so an empty answer means no event came for them.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <utility>

#include "platform/filewatch/FileWatcher.h"
#include "platform/loop/MainLoop.h"

namespace fs = std::filesystem;
using tavrin::platform::FileWatcher;
using tavrin::platform::MainLoop;

namespace {

struct Recorder : tavrin::platform::FileWatcherDelegate {
    std::vector<std::pair<std::string, std::string>> events;  // kind, path
    bool onMainThread = true;
    void fileWatcherDidReceiveEvent(FileWatcher&, const std::string& kind, const std::string& path) override {
        // The && makes one delivery off the main thread stick, whatever deliveries follow it.
        onMainThread = onMainThread && MainLoop::shared().isMainThread();
        events.emplace_back(kind, path);
    }
};

void writeFile(const fs::path& path, const std::string& text) {
    // Opening with trunc empties the file and creates it when missing, even when text is empty.
    std::ofstream(path, std::ios::trunc) << text;
}

class FileWatcherTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp rewrites the X's in place, so the pattern has to be a writable array; dir_
        // copies the result before the array goes out of scope.
        char pattern[] = "/tmp/filewatch-XXXXXX";
        dir_ = mkdtemp(pattern);
        watcher_ = FileWatcher::create();
        ASSERT_TRUE(watcher_);
        recorder_ = std::make_shared<Recorder>();
        // The fixture keeps its own reference to the recorder, so tests read its events directly.
        watcher_->setDelegate(recorder_);
        // A sentinel file: an event on it, once seen, proves that every earlier event was delivered.
        sentinel_ = dir_ / "sentinel";
        writeFile(sentinel_, "");
        ASSERT_TRUE(watcher_->addPath(sentinel_, FileWatcher::Events::writes));
    }
    void TearDown() override {
        // The watcher is released before the watched folder is removed.
        watcher_.reset();
        fs::remove_all(dir_);
    }

    // Waits until the sentinel's write arrives; answers the events before it.
    std::vector<std::pair<std::string, std::string>> settle() {
        // Writing "x" truncates and writes the sentinel, which its writes-only watch reports.
        writeFile(sentinel_, "x");
        const auto isSentinel = [&](const auto& e) { return e.second == sentinel_.string(); };
        // If the sentinel's event does not arrive within the 5000 limit, the expectation fails and
        // settle answers whatever came before.
        EXPECT_TRUE(MainLoop::shared().runUntil(
            [&] { return std::any_of(recorder_->events.begin(), recorder_->events.end(), isSentinel); },
            5000));
        std::vector<std::pair<std::string, std::string>> before;
        for (const auto& e : recorder_->events) {
            // Stops at the first sentinel event, so the sentinel's own event and anything after it
            // are dropped.
            if (isSentinel(e)) {
                break;
            }
            before.push_back(e);
        }
        // Clearing lets the next settle see only later events.
        recorder_->events.clear();
        return before;
    }

    using Events = std::vector<std::pair<std::string, std::string>>;
    fs::path dir_;
    fs::path sentinel_;
    std::shared_ptr<FileWatcher> watcher_;
    std::shared_ptr<Recorder> recorder_;
};

TEST_F(FileWatcherTest, WriteIsReportedOnceOnTheMainThreadWithThePathAsAdded) {
    writeFile(dir_ / "prefs.plist", "");
    // The path carries a "/./" on purpose: the expected event names this exact string, not a
    // normalised form.
    const std::string asAdded = (dir_ / "." / "prefs.plist").string();
    ASSERT_TRUE(watcher_->addPath(asAdded, FileWatcher::Events::writes));
    {
        // Truncation and two flushed writes are expected to come as a single write event.
        std::ofstream out(dir_ / "prefs.plist", std::ios::trunc);  // truncation and two writes: one event
        out << "a";
        out.flush();
        out << "b";
    }
    EXPECT_EQ(settle(), (Events{{"write", asAdded}}));
    EXPECT_TRUE(recorder_->onMainThread);
}

TEST_F(FileWatcherTest, WritesOnlyWatchIgnoresOtherKindsWhileAllKindsReportsThem) {
    writeFile(dir_ / "w", "");
    writeFile(dir_ / "a", "");
    ASSERT_TRUE(watcher_->addPath(dir_ / "w", FileWatcher::Events::writes));
    ASSERT_TRUE(watcher_->addPath(dir_ / "a", FileWatcher::Events::all));
    // chmod changes attributes only, so only "a", watched for all kinds, reports it.
    chmod((dir_ / "w").c_str(), 0600);
    chmod((dir_ / "a").c_str(), 0600);
    EXPECT_EQ(settle(), (Events{{"attrib", (dir_ / "a").string()}}));

    fs::rename(dir_ / "a", dir_ / "a2");
    // The rename is reported under the old path as added, not the new name.
    EXPECT_EQ(settle(), (Events{{"rename", (dir_ / "a").string()}}));
    fs::remove(dir_ / "a2");
    const Events removed = settle();
    // Removal is looked for among the events instead of compared whole, since it may bring others
    // along.
    EXPECT_NE(std::find(removed.begin(), removed.end(),
                        std::pair<std::string, std::string>("delete", (dir_ / "a").string())),
              removed.end());
}

TEST_F(FileWatcherTest, MissingPathIsNotWatched) {
    // A path that does not exist is refused, and creating it later brings no event.
    EXPECT_FALSE(watcher_->addPath(dir_ / "missing", FileWatcher::Events::writes));
    writeFile(dir_ / "missing", "now it exists");
    EXPECT_TRUE(settle().empty());
}

TEST_F(FileWatcherTest, WatchFollowsTheFileThatExistedWhenAdded) {
    // Deleted and created anew, or replaced by another file: the new file is not followed.
    writeFile(dir_ / "deleted", "");
    writeFile(dir_ / "replaced", "");
    ASSERT_TRUE(watcher_->addPath(dir_ / "deleted", FileWatcher::Events::writes));
    ASSERT_TRUE(watcher_->addPath(dir_ / "replaced", FileWatcher::Events::writes));
    fs::remove(dir_ / "deleted");
    writeFile(dir_ / "other", "");
    // Renaming over "replaced" puts another file at that name; neither watch reports it.
    fs::rename(dir_ / "other", dir_ / "replaced");
    EXPECT_TRUE(settle().empty());
    writeFile(dir_ / "deleted", "new");
    // These writes reach new files, not the ones watched, so they stay silent.
    writeFile(dir_ / "replaced", "new");
    EXPECT_TRUE(settle().empty());
}

// Followed by name: every replacement by a rename, a deletion and a new file under the name is heard;
// other names of the folder (a writer's temporary file among them) are not.
TEST_F(FileWatcherTest, AFileFollowedByNameIsHeardThroughReplacementsAndDeletion) {
    const std::string path = (dir_ / "printers.plist").string();
    // Watching by name needs only the folder to exist, as the failing call at the end shows.
    ASSERT_TRUE(watcher_->addFileByName(path));  // need not exist yet
    ASSERT_TRUE(watcher_->addFileByName((dir_ / "preferences.plist").string()));
    // One change may come as two events (created, then closed after writing): heard is what counts.
    const auto heard = [&](const Events& events) {
        // Heard means at least one event, and every one of them a write of the followed path.
        return !events.empty() && std::all_of(events.begin(), events.end(), [&](const auto& e) {
            return e == Events::value_type("write", path);
        });
    };
    writeFile(dir_ / "printers.plist", "created");
    EXPECT_TRUE(heard(settle()));
    for (int round = 0; round < 3; ++round) {
        // The temporary file sits in the same folder but under another name, so it is not
        // reported.
        writeFile(dir_ / ".printers.plist.tmp", "replacement " + std::to_string(round));
        EXPECT_TRUE(settle().empty()) << "the writer's temporary file is another name";
        fs::rename(dir_ / ".printers.plist.tmp", dir_ / "printers.plist");
        EXPECT_TRUE(heard(settle())) << round;
    }
    writeFile(dir_ / "printers.plist", "in place");
    EXPECT_TRUE(heard(settle()));
    // Moving the file away from the followed name is also reported as a write of that name.
    fs::rename(dir_ / "printers.plist", dir_ / "printers-aside.plist");
    EXPECT_TRUE(heard(settle()));
    writeFile(dir_ / "printers.plist", "");
    fs::remove(dir_ / "printers.plist");
    EXPECT_TRUE(heard(settle()));
    EXPECT_FALSE(watcher_->addFileByName((dir_ / "no-folder" / "x.plist").string()));
}

TEST_F(FileWatcherTest, FolderReportsItsOwnChangesButNotItsEntriesContent) {
    fs::create_directories(dir_ / "x.app" / "Contents");
    writeFile(dir_ / "x.app" / "Contents" / "Info.plist", "");
    writeFile(dir_ / "x.app" / "top", "");
    const std::string app = (dir_ / "x.app").string();
    ASSERT_TRUE(watcher_->addPath(app, FileWatcher::Events::all));

    // Writes inside the folder's entries, at any depth, are not changes to the folder itself.
    writeFile(dir_ / "x.app" / "top", "content");  // an entry's content: not the folder's
    writeFile(dir_ / "x.app" / "Contents" / "Info.plist", "deeper");
    EXPECT_TRUE(settle().empty());

    writeFile(dir_ / "x.app" / "new", "");  // a new entry: a write of the folder
    EXPECT_EQ(settle(), (Events{{"write", app}}));
    // With null times, utimensat sets both times to now, an attribute change of the folder.
    utimensat(AT_FDCWD, app.c_str(), nullptr, 0);  // touch
    EXPECT_EQ(settle(), (Events{{"attrib", app}}));
}

}  // namespace
