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
        home_ = base_ + "/home";
        runtime_ = base_ + "/runtime";
        for (const auto& folder : {tmp_, home_, runtime_}) {
            fs::create_directories(folder);
        }
        fs::permissions(runtime_, fs::perms::owner_all, fs::perm_options::replace);
        homeVariable_.set(home_);
        cacheVariable_.unset();
        runtimeVariable_.set(runtime_);
    }
    void TearDown() override { fs::remove_all(base_); }

    std::string cacheJobs() const { return home_ + "/.cache/" + JobWorkFolder::kPrivateFolderName; }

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

    std::string base_, tmp_, home_, runtime_;
    test::ScopedVariable homeVariable_{"HOME"};
    test::ScopedVariable cacheVariable_{"XDG_CACHE_HOME"};
    test::ScopedVariable runtimeVariable_{"XDG_RUNTIME_DIR"};
};

// Job files go into a folder of ours in the user's cache folder, on disk, never into the runtime folder
// (memory of the login session): "~/.cache" (made, private, when missing) or $XDG_CACHE_HOME. A folder
// of ours there that others may enter is closed first.
TEST_F(JobWorkFolderTest, PrivateFolderIsInTheCacheFolderNeverTheRuntimeFolder) {
    EXPECT_EQ(JobWorkFolder::privateFolder(tmp_), cacheJobs());
    EXPECT_EQ(statOf(home_ + "/.cache").st_mode & 07777, 0700u);
    EXPECT_EQ(statOf(cacheJobs()).st_mode & 07777, 0700u);
    fs::permissions(cacheJobs(), fs::perms(0755), fs::perm_options::replace);
    EXPECT_EQ(JobWorkFolder::privateFolder(tmp_), cacheJobs());
    EXPECT_EQ(statOf(cacheJobs()).st_mode & 07777, 0700u);

    const std::string cache = base_ + "/cache";
    fs::create_directories(cache);
    fs::permissions(cache, fs::perms(0755), fs::perm_options::replace);  // others may enter, not write
    cacheVariable_.set(cache + "/");
    EXPECT_EQ(JobWorkFolder::privateFolder(tmp_), cache + "/" + JobWorkFolder::kPrivateFolderName);
    EXPECT_TRUE(fs::is_empty(tmp_));
    EXPECT_TRUE(fs::is_empty(runtime_));
}

// Without a usable cache folder, or when its name for job files is taken, the folder is one this
// process makes with an unpredictable name: the same one on every call, and a new one when it went.
TEST_F(JobWorkFolderTest, ElsewhereAFolderOfAnUnpredictableName) {
    const std::string cache = home_ + "/.cache";
    struct Case {
        const char* label;
        std::optional<std::string> home;
        std::function<void()> plant;
    };
    const Case cases[] = {
        {"no home", std::nullopt, [] {}},
        {"relative home", "home", [] {}},
        {"missing home", base_ + "/missing", [] {}},
        {"cache others may write in", home_,
         [&] {
             fs::create_directory(cache);
             fs::permissions(cache, fs::perms(0777));
         }},
        {"cache a file", home_, [&] { std::ofstream(cache) << "x"; }},
        {"name taken by a file", home_,
         [&] {
             fs::create_directory(cache);
             std::ofstream(cacheJobs()) << "x";
         }},
        {"name taken by a link", home_,
         [&] {
             fs::create_directory(cache);
             fs::create_directory_symlink(tmp_, cacheJobs());
         }},
    };
    std::optional<std::string> first;
    for (const auto& c : cases) {
        fs::remove_all(cache);
        c.plant();
        if (c.home) {
            homeVariable_.set(*c.home);
        } else {
            homeVariable_.unset();
        }
        const auto folder = JobWorkFolder::privateFolder(tmp_);
        expectProcessFolder(folder, c.label);
        first = first.value_or(folder.value_or(""));
        EXPECT_EQ(folder, first) << c.label;
        EXPECT_FALSE(fs::is_directory(cacheJobs()) && !fs::is_symlink(cacheJobs())) << c.label;
        EXPECT_TRUE(fs::is_empty(runtime_)) << c.label;
    }
    fs::remove_all(*first);
    const auto again = JobWorkFolder::privateFolder(tmp_);
    expectProcessFolder(again, "made anew");
    EXPECT_NE(again, first);
}

// Another user can neither take the cache folder's name for job files nor hand us a cache folder of
// theirs: the job files then go elsewhere, never into what they own.
TEST_F(JobWorkFolderTest, FoldersOfAnotherUserAreNeverUsed) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root to make files of another user";
    }
    const std::string cache = home_ + "/.cache";
    fs::create_directories(cacheJobs());
    fs::permissions(cacheJobs(), fs::perms::owner_all, fs::perm_options::replace);
    ASSERT_EQ(::chown(cacheJobs().c_str(), kNobody, kNobody), 0);
    expectProcessFolder(JobWorkFolder::privateFolder(tmp_), "name for job files taken");
    fs::remove(cacheJobs());
    ASSERT_EQ(::chown(cache.c_str(), kNobody, kNobody), 0);
    expectProcessFolder(JobWorkFolder::privateFolder(tmp_), "cache folder of another user");
    EXPECT_FALSE(fs::exists(cacheJobs()));
}

// What job files once left in the runtime folder goes, with the folder, when it is ours; another user's
// folder of that name stays.
TEST_F(JobWorkFolderTest, JobFilesOnceKeptInTheRuntimeFolderAreRemoved) {
    const std::string old = runtime_ + "/" + JobWorkFolder::kPrivateFolderName;
    fs::create_directories(old + "/" + JobWorkFolder::kOpenedPrefix + "Ab12Cd");
    std::ofstream(old + "/" + JobWorkFolder::kOpenedPrefix + "Ab12Cd/Report.pdf") << "%PDF-1.4";
    fs::permissions(old, fs::perms::owner_all, fs::perm_options::replace);
    EXPECT_TRUE(JobWorkFolder::removeFromRuntimeFolder());
    EXPECT_TRUE(fs::is_empty(runtime_));
    EXPECT_FALSE(JobWorkFolder::removeFromRuntimeFolder());
    if (::geteuid() == 0) {
        fs::create_directories(old);
        fs::permissions(old, fs::perms::owner_all, fs::perm_options::replace);
        ASSERT_EQ(::chown(old.c_str(), kNobody, kNobody), 0);
        EXPECT_FALSE(JobWorkFolder::removeFromRuntimeFolder());
        EXPECT_TRUE(fs::exists(old));
    }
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
