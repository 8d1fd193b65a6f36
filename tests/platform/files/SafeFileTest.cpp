// Whole-file replacement and the reading of regular files only, on real files, links, FIFOs and a small
// tmpfs that a test fills (root only).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <sstream>

#include "platform/files/SafeFile.h"
#include "tests/support/TestMount.h"

namespace tavrin::platform {
namespace {

namespace fs = std::filesystem;

class SafeFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "safefile-XXXXXX").string();
        ASSERT_TRUE(mkdtemp(pattern.data()));
        folder_ = pattern;
    }
    void TearDown() override { fs::remove_all(folder_); }

    std::string at(const std::string& name) const { return folder_ + "/" + name; }
    static void put(const std::string& path, const std::string& bytes) { std::ofstream(path) << bytes; }
    static std::string contents(const std::string& path) {
        std::ifstream in(path);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    // The names in the folder, so that a test sees no new file left behind.
    std::vector<std::string> names() const {
        std::vector<std::string> all;
        for (const auto& entry : fs::directory_iterator(folder_)) {
            all.push_back(entry.path().filename().string());
        }
        std::sort(all.begin(), all.end());
        return all;
    }

    std::string folder_;
};

// Whatever stands at the path is replaced by a regular file; nothing it points to is touched.
TEST_F(SafeFileTest, ReplacementReplacesLinksFifosAndHardLinksWithoutFollowingThem) {
    const std::string target = at("target");
    put(target, "the target's own");
    struct Case {
        const char* label;
        std::function<void(const std::string&)> plant;
    };
    const Case cases[] = {
        {"regular file", [](const std::string& path) { put(path, std::string(5000, 'o')); }},
        {"link to a file", [&](const std::string& path) { fs::create_symlink(target, path); }},
        {"dangling link", [&](const std::string& path) { fs::create_symlink(at("nowhere"), path); }},
        {"hard link", [&](const std::string& path) { fs::create_hard_link(target, path); }},
        {"fifo", [](const std::string& path) { ASSERT_EQ(mkfifo(path.c_str(), 0644), 0); }},
        {"nothing", [](const std::string&) {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string path = at("settings.plist");
        c.plant(path);
        const auto before = names();
        auto written = std::async(std::launch::async, [&] { return SafeFile::replaceContents(path, "new"); });
        ASSERT_EQ(written.wait_for(std::chrono::seconds(5)), std::future_status::ready) << "blocked";
        EXPECT_TRUE(written.get());
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(path)));
        EXPECT_EQ(contents(path), "new");
        EXPECT_EQ(contents(target), "the target's own");
        EXPECT_FALSE(fs::exists(at("nowhere")));
        auto after = names();
        if (std::find(before.begin(), before.end(), "settings.plist") == before.end()) {
            after.erase(std::find(after.begin(), after.end(), "settings.plist"));
        }
        EXPECT_EQ(after, before) << "no temporary file stays";
        fs::remove(path);
    }
}

TEST_F(SafeFileTest, ReplacementKeepsTheOldFilesModeAndOwnersOrTheFoldersGroup) {
    ASSERT_EQ(geteuid(), 0u) << "giving files away needs root";
    const mode_t savedMask = umask(022);
    const std::string path = at("printers.plist");
    put(path, "old");
    ASSERT_EQ(chmod(path.c_str(), 0664), 0);
    ASSERT_EQ(chown(path.c_str(), 4321, 4322), 0);
    ASSERT_TRUE(SafeFile::replaceContents(path, "new"));
    struct stat info {};
    ASSERT_EQ(lstat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0664u);
    EXPECT_EQ(info.st_uid, 4321u);
    EXPECT_EQ(info.st_gid, 4322u);

    // A new file in a setgid folder (as installed: 2775, the installing user's group) takes the
    // folder's group and the usual mode.
    const std::string shared = at("shared");
    fs::create_directory(shared);
    ASSERT_EQ(chown(shared.c_str(), 0, 4323), 0);
    ASSERT_EQ(chmod(shared.c_str(), 02775), 0);
    ASSERT_TRUE(SafeFile::replaceContents(shared + "/preferences.plist", "fresh"));
    ASSERT_EQ(lstat((shared + "/preferences.plist").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0644u);
    EXPECT_EQ(info.st_gid, 4323u);
    umask(savedMask);
}

TEST_F(SafeFileTest, AFullDiskOrAReadOnlyFolderLeavesTheOldFileWhole) {
    ASSERT_EQ(geteuid(), 0u) << "mounting needs root";
    const std::string disk = at("disk");
    fs::create_directory(disk);
    auto mount = test::TestMount::tmpfs(disk, 64 * 1024);
    ASSERT_TRUE(mount.ok());
    const std::string path = disk + "/printers.plist";
    const std::string old = "<plist>" + std::string(8000, 'o') + "</plist>";
    put(path, old);
    mount.fill("ballast");

    errno = 0;
    EXPECT_FALSE(SafeFile::replaceContents(path, std::string(20000, 'n')));
    EXPECT_EQ(errno, ENOSPC);
    EXPECT_EQ(contents(path), old);
    EXPECT_EQ(std::distance(fs::directory_iterator(disk), fs::directory_iterator()), 2)
        << "no temporary file";

    auto readOnly = test::TestMount::readOnly(disk);
    ASSERT_TRUE(readOnly.ok());
    EXPECT_FALSE(SafeFile::replaceContents(path, "n"));
    EXPECT_EQ(errno, EROFS);
    EXPECT_EQ(contents(path), old);
}

// Another user of the shared folder who opens the new file before it is renamed must not be able to
// read what goes in: from the moment it exists it grants no one more than the file it ends as (the mode
// and group of the file it replaces, or the usual mode of a new file), even where the folder gives new
// files another group.
TEST_F(SafeFileTest, TheNewFileNeverGrantsMoreThanTheFileItEndsAs) {
    const mode_t savedMask = umask(022);
    const bool root = geteuid() == 0;
    struct Case {
        const char* label;
        std::optional<mode_t> oldMode;  // none: nothing at the path
        mode_t finalMode;
        gid_t oldGroup;  // given to the old file when root
    };
    const Case cases[] = {
        {"owner-only file", 0600, 0600, 0},
        {"group-readable file", 0640, 0640, 0},
        {"group-readable file of another group than the folder's", 0640, 0640, 4322},
        {"no file yet", std::nullopt, 0644, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string path = at("printers.plist");
        fs::remove(path);
        if (c.oldMode) {
            put(path, "old");
            ASSERT_EQ(chmod(path.c_str(), *c.oldMode), 0);
            if (root && c.oldGroup != 0) {
                ASSERT_EQ(chown(path.c_str(), 0, c.oldGroup), 0);
            }
        }
        std::vector<struct stat> seen;
        SafeFile::setNewFileHook([&seen](const std::string& temporary) {
            struct stat info {};
            ASSERT_EQ(lstat(temporary.c_str(), &info), 0);
            seen.push_back(info);
        });
        const bool written = SafeFile::replaceContents(path, "secret");
        SafeFile::setNewFileHook({});
        ASSERT_TRUE(written);
        ASSERT_EQ(seen.size(), 1u);
        struct stat info {};
        ASSERT_EQ(lstat(path.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 07777, c.finalMode) << std::oct << (info.st_mode & 07777);
        EXPECT_EQ(contents(path), "secret");
        const mode_t early = seen[0].st_mode & 07777;
        EXPECT_EQ(early & ~c.finalMode, 0u) << std::oct << early;
        if (early & 070) {
            EXPECT_EQ(seen[0].st_gid, info.st_gid) << "group access for the folder's group";
        }
    }
    umask(savedMask);
}

// A writer killed half-way leaves its new file behind; the next write of the same file removes it,
// but never a new file whose writer is still at work, a link or a file of someone else's.
TEST_F(SafeFileTest, ANewFileLeftByAKilledWriterIsRemovedByTheNextWrite) {
    const std::string path = at("printers.plist");
    put(path, "old");
    put(at("elsewhere"), "kept");
    const auto baseline = names();

    // A writer in another process, stopped inside its write: killed at once, or kept waiting.
    const auto startWriter = [&path](bool die) {
        int ready[2];
        EXPECT_EQ(pipe(ready), 0);
        const pid_t child = fork();
        if (child == 0) {
            close(ready[0]);
            SafeFile::setNewFileHook([die, fd = ready[1]](const std::string&) {
                if (die) {
                    raise(SIGKILL);
                }
                [[maybe_unused]] const auto ignored = write(fd, "x", 1);
                pause();
            });
            SafeFile::replaceContents(path, "never whole");
            _exit(0);
        }
        close(ready[1]);
        char byte = 0;
        if (!die) {
            EXPECT_EQ(read(ready[0], &byte, 1), 1);
        }
        close(ready[0]);
        return child;
    };
    const auto newNames = [&] {
        std::vector<std::string> added;
        for (const auto& name : names()) {
            if (std::find(baseline.begin(), baseline.end(), name) == baseline.end()) {
                added.push_back(name);
            }
        }
        return added;
    };

    const pid_t killed = startWriter(true);
    int status = 0;
    ASSERT_EQ(waitpid(killed, &status, 0), killed);
    ASSERT_TRUE(WIFSIGNALED(status));
    const auto leftover = newNames();
    ASSERT_EQ(leftover.size(), 1u) << "the killed writer's new file";

    // Named as the killed writer would have named them, but a link and a file of another user's.
    const std::string prefix = ".printers.plist.tmp-" + std::to_string(killed) + "-";
    const std::string link = prefix + "00000000000000aa";
    const std::string foreign = prefix + "00000000000000bb";
    fs::create_symlink(at("elsewhere"), at(link));
    if (geteuid() == 0) {
        put(at(foreign), "theirs");
        ASSERT_EQ(chown(at(foreign).c_str(), 4321, 4321), 0);
    }

    const pid_t working = startWriter(false);
    // Never left waiting, whatever the test ends with.
    struct Reaper {
        pid_t pid;
        ~Reaper() {
            if (pid > 0) {
                kill(pid, SIGKILL);
                waitpid(pid, nullptr, 0);
            }
        }
    } reaper{working};
    const auto withWorking = newNames();

    ASSERT_TRUE(SafeFile::replaceContents(path, "new"));
    EXPECT_EQ(contents(path), "new");
    EXPECT_EQ(contents(at("elsewhere")), "kept");
    auto left = newNames();
    EXPECT_EQ(std::count(left.begin(), left.end(), leftover[0]), 0) << "the killed writer's file went";
    EXPECT_EQ(std::count(left.begin(), left.end(), link), 1);
    EXPECT_TRUE(fs::is_symlink(at(link)));
    EXPECT_EQ(std::count(left.begin(), left.end(), foreign), geteuid() == 0 ? 1 : 0);
    for (const auto& name : withWorking) {
        if (name != leftover[0] && name != link && name != foreign) {
            EXPECT_EQ(std::count(left.begin(), left.end(), name), 1) << "the working writer's " << name;
        }
    }

    // Once that writer is killed too, its file goes with the next write.
    reaper.pid = 0;
    kill(working, SIGKILL);
    ASSERT_EQ(waitpid(working, &status, 0), working);
    ASSERT_TRUE(SafeFile::replaceContents(path, "newer"));
    left = newNames();
    std::sort(left.begin(), left.end());
    std::vector<std::string> expected{link};
    if (geteuid() == 0) {
        expected.push_back(foreign);
    }
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(left, expected);
}

// A FIFO or device at the path must never hold the reader; a link is not followed.
TEST_F(SafeFileTest, OnlyRegularFilesAreReadAndNothingBlocks) {
    using Outcome = SafeFile::ReadOutcome;
    put(at("plain"), "bytes");
    put(at("big"), std::string(101, 'b'));
    fs::create_symlink(at("plain"), at("link"));
    ASSERT_EQ(mkfifo(at("fifo").c_str(), 0644), 0);
    fs::create_directory(at("folder"));
    const std::vector<std::tuple<std::string, Outcome, std::string>> cases = {
        {at("plain"), Outcome::read, "bytes"},      {at("missing"), Outcome::missing, ""},
        {at("big"), Outcome::tooLarge, ""},         {at("link"), Outcome::symbolicLink, ""},
        {at("fifo"), Outcome::notRegularFile, ""},  {at("folder"), Outcome::notRegularFile, ""},
        {"/dev/zero", Outcome::notRegularFile, ""},
    };
    for (const auto& [given, outcome, bytes] : cases) {
        const std::string path = given;
        SCOPED_TRACE(path);
        auto reading =
            std::async(std::launch::async, [&path] { return SafeFile::readRegularFile(path, 100); });
        ASSERT_EQ(reading.wait_for(std::chrono::seconds(5)), std::future_status::ready) << "blocked";
        const auto result = reading.get();
        EXPECT_EQ(result.outcome, outcome);
        EXPECT_EQ(result.contents, bytes);
    }
}

TEST_F(SafeFileTest, MovingAsideNeverReplacesAndMovesALinkItself) {
    put(at("target"), "kept");
    fs::create_symlink(at("target"), at("link"));
    put(at("taken"), "taken");
    EXPECT_FALSE(SafeFile::moveWithoutReplacing(at("link"), at("taken")));
    EXPECT_EQ(errno, EEXIST);
    EXPECT_TRUE(SafeFile::moveWithoutReplacing(at("link"), at("moved")));
    EXPECT_TRUE(fs::is_symlink(at("moved")));
    EXPECT_EQ(contents(at("target")), "kept");
    EXPECT_EQ(contents(at("taken")), "taken");
}

}  // namespace
}  // namespace tavrin::platform
