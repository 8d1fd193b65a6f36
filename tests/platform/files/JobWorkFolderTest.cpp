// The private folder for job files, where it may stand and what it takes over, and how long files handed
// to applications stay. Folders of another user need root.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>

#include "platform/files/JobWorkFolder.h"
#include "tests/support/ScopedVariable.h"

namespace tavrin::platform {
namespace {

namespace fs = std::filesystem;

constexpr uid_t kNobody = 65534;

struct stat statOf(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st;
}

class JobWorkFolderTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "jobworkfolder-XXXXXX").string();
        ASSERT_TRUE(mkdtemp(pattern.data()));
        base_ = pattern;
        tmp_ = base_ + "/tmp";
        runtime_ = base_ + "/runtime";
        fs::create_directories(tmp_);
        fs::create_directories(runtime_);
        fs::permissions(runtime_, fs::perms::owner_all, fs::perm_options::replace);
    }
    void TearDown() override { fs::remove_all(base_); }

    // A folder made with an unpredictable name in tmp_, private to this user.
    void expectProcessFolder(const std::optional<std::string>& folder, const std::string& label) {
        ASSERT_TRUE(folder) << label;
        const std::string prefix = tmp_ + "/" + JobWorkFolder::kPrefix + std::to_string(::getpid()) + "-";
        EXPECT_TRUE(folder->starts_with(prefix)) << label << ": " << *folder;
        EXPECT_EQ(folder->size(), prefix.size() + 6) << label << ": " << *folder;
        const struct stat st = statOf(*folder);
        EXPECT_TRUE(S_ISDIR(st.st_mode)) << label;
        EXPECT_EQ(st.st_uid, ::geteuid()) << label;
        EXPECT_EQ(st.st_mode & 07777, 0700u) << label;
    }

    std::string base_, tmp_, runtime_;
    test::ScopedVariable runtimeVariable_{"XDG_RUNTIME_DIR"};
};

// With a runtime folder of this user's, closed to others, job files go into a folder of ours inside it;
// a folder of ours there that others may enter is closed first.
TEST_F(JobWorkFolderTest, PrivateFolderIsInTheRuntimeFolder) {
    runtimeVariable_.set(runtime_ + "/");
    const std::string expected = runtime_ + "/" + JobWorkFolder::kRuntimeFolderName;
    EXPECT_EQ(JobWorkFolder::privateFolder(tmp_), expected);
    EXPECT_EQ(statOf(expected).st_mode & 07777, 0700u);
    fs::permissions(expected, fs::perms(0755), fs::perm_options::replace);
    EXPECT_EQ(JobWorkFolder::privateFolder(tmp_), expected);
    EXPECT_EQ(statOf(expected).st_mode & 07777, 0700u);
    EXPECT_TRUE(fs::is_empty(tmp_));
}

// Without a usable runtime folder, or when its name for job files is taken, the folder is one this
// process makes with an unpredictable name: the same one on every call, and a new one when it went.
TEST_F(JobWorkFolderTest, ElsewhereAFolderOfAnUnpredictableName) {
    const std::string jobs = runtime_ + "/" + JobWorkFolder::kRuntimeFolderName;
    struct Case {
        const char* label;
        std::optional<std::string> variable;
        std::function<void()> plant;
    };
    const Case cases[] = {
        {"unset", std::nullopt, [] {}},
        {"relative", "runtime", [] {}},
        {"missing", base_ + "/missing", [] {}},
        {"open to others", runtime_, [&] { fs::permissions(runtime_, fs::perms(0755)); }},
        {"a link", base_ + "/link", [&] { fs::create_directory_symlink(runtime_, base_ + "/link"); }},
        {"name taken by a file", runtime_, [&] { std::ofstream(jobs) << "x"; }},
        {"name taken by a link", runtime_, [&] { fs::create_directory_symlink(tmp_, jobs); }},
    };
    std::optional<std::string> first;
    for (const auto& c : cases) {
        fs::remove_all(runtime_);
        fs::remove(base_ + "/link");
        fs::create_directories(runtime_);
        fs::permissions(runtime_, fs::perms::owner_all, fs::perm_options::replace);
        c.plant();
        if (c.variable) {
            runtimeVariable_.set(*c.variable);
        } else {
            runtimeVariable_.unset();
        }
        const auto folder = JobWorkFolder::privateFolder(tmp_);
        expectProcessFolder(folder, c.label);
        first = first.value_or(folder.value_or(""));
        EXPECT_EQ(folder, first) << c.label;
        EXPECT_FALSE(fs::is_directory(jobs) && !fs::is_symlink(jobs)) << c.label;
    }
    fs::remove_all(*first);
    const auto again = JobWorkFolder::privateFolder(tmp_);
    expectProcessFolder(again, "made anew");
    EXPECT_NE(again, first);
}

// Another user can neither take the runtime folder's name for job files nor hand us a runtime folder
// of theirs: the job files then go elsewhere, never into what they own.
TEST_F(JobWorkFolderTest, FoldersOfAnotherUserAreNeverUsed) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root to make files of another user";
    }
    const std::string jobs = runtime_ + "/" + JobWorkFolder::kRuntimeFolderName;
    fs::create_directories(jobs);
    fs::permissions(jobs, fs::perms::owner_all, fs::perm_options::replace);
    ASSERT_EQ(::chown(jobs.c_str(), kNobody, kNobody), 0);
    runtimeVariable_.set(runtime_);
    expectProcessFolder(JobWorkFolder::privateFolder(tmp_), "name for job files taken");
    fs::remove(jobs);
    ASSERT_EQ(::chown(runtime_.c_str(), kNobody, kNobody), 0);
    expectProcessFolder(JobWorkFolder::privateFolder(tmp_), "runtime folder of another user");
    EXPECT_FALSE(fs::exists(jobs));
}

// A file handed to an application keeps its name in a folder of its own, so that a second one of that
// name never replaces it; the folder stays when the work folder goes, for a day, and goes with its
// file when the job is given up.
TEST_F(JobWorkFolderTest, OpenedFilesKeepTheirNameInFoldersOfTheirOwnForADay) {
    std::vector<std::string> paths;
    for (const char* text : {"first", "second"}) {
        auto work = JobWorkFolder::create(tmp_);
        ASSERT_TRUE(work);
        std::ofstream(work->documentPath()) << text;
        const auto path = work->publishInOwnFolder("Report.pdf");
        ASSERT_TRUE(path);
        paths.push_back(*path);
    }
    ASSERT_NE(paths[0], paths[1]);
    for (size_t i = 0; i < paths.size(); ++i) {
        const fs::path path = paths[i];
        EXPECT_EQ(path.filename(), "Report.pdf");
        EXPECT_EQ(path.parent_path().parent_path(), tmp_);
        EXPECT_TRUE(path.parent_path().filename().string().starts_with(JobWorkFolder::kOpenedPrefix));
        EXPECT_EQ(statOf(path.parent_path()).st_mode & 07777, 0700u);
        std::ifstream in(path);
        std::string text;
        in >> text;
        EXPECT_EQ(text, i == 0 ? "first" : "second");
    }

    // A day old: swept; younger: kept.
    const auto dayAgo =
        std::chrono::system_clock::now() - JobWorkFolder::kOpenedLifetime - std::chrono::minutes(1);
    const struct timespec old = {std::chrono::system_clock::to_time_t(dayAgo), 0};
    const struct timespec times[2] = {old, old};
    const std::string oldFolder = fs::path(paths[0]).parent_path();
    ASSERT_EQ(::utimensat(AT_FDCWD, oldFolder.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
    EXPECT_EQ(JobWorkFolder::sweep(tmp_), 1);
    EXPECT_FALSE(fs::exists(oldFolder));
    EXPECT_TRUE(fs::exists(paths[1]));

    JobWorkFolder::discardOwnFolder(paths[1]);
    EXPECT_TRUE(fs::is_empty(tmp_));
}

}  // namespace
}  // namespace tavrin::platform
