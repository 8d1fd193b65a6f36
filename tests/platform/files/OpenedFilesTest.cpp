// Files handed to applications: kept within their bounds in number and bytes, oldest out first, and
// giving way to a new job that needs their room on a full disk (a small tmpfs, as root).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "platform/files/JobWorkFolder.h"
#include "platform/files/OpenedFiles.h"
#include "tests/support/TestMount.h"

namespace tavrin::platform {
namespace {

namespace fs = std::filesystem;

class OpenedFilesTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "openedfiles-XXXXXX").string();
        ASSERT_TRUE(mkdtemp(pattern.data()));
        folder_ = pattern;
    }
    void TearDown() override { fs::remove_all(folder_); }

    // Hands over a document of `bytes` named "<n>.pdf", its folder dated `n` seconds after the epoch's
    // day one, so that the order of age is the order of n.
    // Nothing when the document cannot be written whole, or not handed over (error_ tells why).
    std::optional<std::string> open(int n, std::size_t bytes, const OpenedFiles::Bounds& bounds) {
        auto work = JobWorkFolder::create(folder_);
        if (!work) {
            return std::nullopt;
        }
        std::ofstream out(work->documentPath());
        out << std::string(bytes, 'x');
        out.close();
        if (!out) {
            return std::nullopt;
        }
        auto path = OpenedFiles::publish(*work, std::to_string(n) + ".pdf", bounds);
        error_ = errno;
        if (path) {
            const struct timespec when = {86400 + n, 0};
            const struct timespec times[2] = {when, when};
            ::utimensat(AT_FDCWD, fs::path(*path).parent_path().c_str(), times, 0);
        }
        return path;
    }

    std::set<std::string> names() const {
        std::set<std::string> found;
        for (const auto& entry : fs::directory_iterator(folder_)) {
            if (entry.path().filename().string().starts_with(JobWorkFolder::kOpenedPrefix)) {
                for (const auto& file : fs::directory_iterator(entry.path())) {
                    found.insert(file.path().filename());
                }
            }
        }
        return found;
    }

    std::string folder_;
    int error_ = 0;
};

// Each bound alone keeps the newest files that fit it; a document larger than the bound in bytes is
// refused without removing anything.
TEST_F(OpenedFilesTest, TheNewestFilesWithinTheBoundsStay) {
    struct Case {
        const char* label;
        OpenedFiles::Bounds bounds;
        std::set<std::string> kept;
    };
    const Case cases[] = {
        {"three files", {3, 1 << 20}, {"3.pdf", "4.pdf", "5.pdf"}},
        {"2500 bytes", {100, 2500}, {"4.pdf", "5.pdf"}},
        {"one file", {1, 1 << 20}, {"5.pdf"}},
    };
    for (const auto& c : cases) {
        fs::remove_all(folder_);
        fs::create_directory(folder_);
        for (int n = 1; n <= 5; ++n) {
            ASSERT_TRUE(open(n, 1000, c.bounds)) << c.label;
            const auto usage = OpenedFiles::usage(folder_);
            EXPECT_LE(usage.files, c.bounds.files) << c.label;
            EXPECT_LE(usage.bytes, c.bounds.bytes) << c.label;
        }
        EXPECT_EQ(names(), c.kept) << c.label;
    }

    EXPECT_FALSE(open(6, 3000, {100, 2500}));
    EXPECT_EQ(error_, EFBIG);
    EXPECT_EQ(names(), (std::set<std::string>{"5.pdf"}));

    // Bounds lowered since: trimmed to them, oldest first.
    ASSERT_TRUE(open(7, 1000, {100, 1 << 20}));
    ASSERT_TRUE(open(8, 1000, {100, 1 << 20}));
    EXPECT_EQ(OpenedFiles::trim(folder_, {2, 1 << 20}), 1);
    EXPECT_EQ(names(), (std::set<std::string>{"7.pdf", "8.pdf"}));
}

// On a disk that opened files have filled, the oldest go until a new job has the room it asks for; the
// newest stay as long as the room allows.
TEST_F(OpenedFilesTest, OldestFilesMakeRoomForANewJob) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root to mount a small file system";
    }
    constexpr std::size_t kMiB = 1 << 20;
    const auto disk = test::TestMount::tmpfs(folder_, 8 * kMiB);
    ASSERT_TRUE(disk.ok());
    const OpenedFiles::Bounds generous{100, 1ULL << 40};
    int n = 0;
    while (open(n + 1, kMiB, generous)) {
        ++n;
    }
    ASSERT_GE(n, 5);
    EXPECT_EQ(OpenedFiles::makeRoom(folder_, 0), 0);
    EXPECT_EQ(OpenedFiles::makeRoom(folder_, 2 * kMiB + kMiB / 2), 3);  // three files of 1 MiB free 2.5
    EXPECT_EQ(OpenedFiles::usage(folder_).files, static_cast<std::size_t>(n - 3));
    EXPECT_FALSE(names().contains("1.pdf"));
    EXPECT_TRUE(names().contains(std::to_string(n) + ".pdf"));
    struct statvfs fs {};
    ASSERT_EQ(::statvfs(folder_.c_str(), &fs), 0);
    EXPECT_GE(fs.f_bavail * fs.f_frsize, 2 * kMiB + kMiB / 2);
    // More than the disk holds: every opened file goes, and the job finds out when it writes.
    EXPECT_EQ(OpenedFiles::makeRoom(folder_, 64 * kMiB), n - 3);
    EXPECT_TRUE(names().empty());
}

}  // namespace
}  // namespace tavrin::platform
