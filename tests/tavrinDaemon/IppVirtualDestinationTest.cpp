// Virtual destinations: saving jobs into folders and opening them with applications.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include "common/PrinterConfig.h"
#include "common/TavrinPreferences.h"
#include "platform/files/SafeFile.h"
#include "tavrinDaemon/IppAttribute.h"
#include "tavrinDaemon/IppJob.h"
#include "tavrinDaemon/IppVirtualDestination.h"
#include "tests/support/ScopedVariable.h"
#include "tests/support/TempRoot.h"
#include "tests/support/TestDocuments.h"
#include "tests/support/TestMount.h"

namespace tavrin {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> filesIn(const std::string& folder) {
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder, error)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

class IppVirtualDestinationTest : public ::testing::Test {
protected:
    // Applications live in a private XDG tree, set once per process before GIO reads it; GIO keeps
    // what it read, so the tree stays until the process ends. The application records every launch in
    // the log its environment names: each test names its own, so that a viewer a test did not wait for
    // can never write into the next test's log.
    static void SetUpTestSuite() {
        if (!xdg_.empty()) {
            return;
        }
        char folder[] = "/tmp/tavrin-vdest-XXXXXX";
        ASSERT_NE(mkdtemp(folder), nullptr);
        xdg_ = folder;
        fs::create_directories(xdg_ + "/data/applications");
        fs::create_directories(xdg_ + "/config");
        std::ofstream(xdg_ + "/app.sh") << "#!/bin/sh\necho \"$@\" >> \"$TAVRIN_TEST_LAUNCHES\"\n";
        fs::permissions(xdg_ + "/app.sh", fs::perms(0755));
        std::ofstream(xdg_ + "/data/applications/viewer.desktop")
            << "[Desktop Entry]\nType=Application\nName=Viewer\nExec=" << xdg_
            << "/app.sh viewer %f\nMimeType=application/pdf;\n";
        std::ofstream(xdg_ + "/config/mimeapps.list")
            << "[Default Applications]\napplication/pdf=viewer.desktop\n";
        setenv("XDG_DATA_HOME", (xdg_ + "/data").c_str(), 1);
        setenv("XDG_DATA_DIRS", (xdg_ + "/none").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (xdg_ + "/config").c_str(), 1);
        setenv("XDG_CONFIG_DIRS", (xdg_ + "/none").c_str(), 1);
        unsetenv("DBUS_SESSION_BUS_ADDRESS");
        ASSERT_TRUE(test::makePdf(xdg_ + "/five.pdf", 5));
        ASSERT_TRUE(test::makeUrf(xdg_ + "/one.urf", 1, 50));
        std::atexit(removeXdgTree);
    }
    // A launched viewer may still be writing into the folder for a moment: try again until it is gone.
    static void removeXdgTree() {
        std::error_code error;
        for (int attempt = 0; attempt < 50 && (fs::remove_all(xdg_, error), error); ++attempt) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }

    void SetUp() override {
        fs::create_directories(root_.path("/tmp"));
        static int tests = 0;
        launches_ = xdg_ + "/launches-" + std::to_string(++tests) + ".log";
        launchLog_.set(launches_);
        // Job files go into the user's cache folder, never into the runtime folder (memory).
        fs::create_directories(root_.base() + "/runtime");
        fs::permissions(root_.base() + "/runtime", fs::perms::owner_all, fs::perm_options::replace);
        runtime_.set(root_.base() + "/runtime");
        cache_.unset();
    }

    // The user's private folder for job files.
    std::string jobFolder() const { return root_.home() + "/.cache/tavrin-jobs"; }
    // The files handed to applications, each in a folder of its own in the private folder, by name.
    std::vector<std::string> openedFiles() const {
        std::vector<std::string> paths;
        for (const auto& name : filesIn(jobFolder())) {
            for (const auto& file : filesIn(jobFolder() + "/" + name)) {
                paths.push_back(jobFolder() + "/" + name + "/" + file);
            }
        }
        std::sort(paths.begin(), paths.end(), [](const std::string& a, const std::string& b) {
            return fs::path(a).filename() < fs::path(b).filename();
        });
        return paths;
    }

    std::shared_ptr<IppJob> pdfJob(std::shared_ptr<IppAttribute> pageRange = nullptr) {
        const std::string bytes = platform::SafeFile::readContents(xdg_ + "/five.pdf").value();
        return IppJob::create(std::vector<std::uint8_t>(bytes.begin(), bytes.end()), "http://host:1/printers",
                              std::move(pageRange), false);
    }

    // The launch log once it holds `count` lines (or after 5 s).
    std::string waitForLaunch(long count = 1) {
        std::string text;
        for (int i = 0; i < 200; ++i) {
            text = platform::SafeFile::readContents(launches_).value_or("");
            if (std::count(text.begin(), text.end(), '\n') >= count) {
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
        return text;
    }

    static inline std::string xdg_;
    std::string launches_;
    test::TempRoot root_;
    // The product settings the daemon hands its destinations: the defaults, below the test root.
    std::shared_ptr<TavrinPreferences> preferences_ =
        TavrinPreferences::createWithPath(root_.path(TavrinPreferences::kSystemPath));
    test::ScopedVariable runtime_{"XDG_RUNTIME_DIR"};
    test::ScopedVariable cache_{"XDG_CACHE_HOME"};
    test::ScopedVariable launchLog_{"TAVRIN_TEST_LAUNCHES"};
};

TEST_F(IppVirtualDestinationTest, TxtRecordNeverHasDuplexOrColor) {
    auto destination = IppVirtualDestination::create(
        "Color Duplex", PrinterConfig::createSaveToFileWithName("Color Duplex", std::nullopt), "tavrin test",
        preferences_);
    const auto txt = destination->txtRecordDictionary();
    EXPECT_EQ(txt.count("Duplex") + txt.count("Color"), 0u);
    EXPECT_EQ(txt.at("rp"), "/printers/Color%20Duplex");
    EXPECT_EQ(txt.at("qtotal"), "1");
    EXPECT_EQ(txt.count("pdl"), 1u);
}

TEST_F(IppVirtualDestinationTest, SavesIntoTheDefaultFolderUnderDateAndSafeName) {
    auto destination = IppVirtualDestination::create(
        "Save", PrinterConfig::createSaveToFileWithName("Save", std::nullopt), std::nullopt, preferences_);
    const std::string folder = root_.path("~/Documents/tavrinPDF");
    ASSERT_FALSE(fs::exists(root_.path("~/Documents")));

    auto job = pdfJob();
    ASSERT_TRUE(destination->deliverJob(job, "Trip (day 1).pdf"));
    EXPECT_GE(job->remoteJobId(), 1);
    EXPECT_LE(job->remoteJobId(), 10000);
    const auto names = filesIn(folder);
    ASSERT_EQ(names.size(), 1u);
    EXPECT_TRUE(std::regex_match(names[0], std::regex(R"(\d{8}-\d{6}-Trip day 1pdf\.pdf)"))) << names[0];
    EXPECT_EQ(test::pdfPageCount(folder + "/" + names[0]), 5);

    // A name that sanitises to nothing, and a job without a name.
    ASSERT_TRUE(destination->deliverJob(pdfJob(), "\xe6\x97\xa5\xe6\x9c\xac"));
    ASSERT_TRUE(destination->deliverJob(pdfJob(), std::nullopt));
    auto all = filesIn(folder);
    ASSERT_EQ(all.size(), 3u);
    // In the order of what follows the date and time: the jobs may fall into different seconds.
    const auto afterTime = [](const std::string& name) {
        return name.substr(std::min<std::size_t>(name.size(), 15));
    };
    std::sort(all.begin(), all.end(),
              [&](const auto& a, const auto& b) { return afterTime(a) < afterTime(b); });
    EXPECT_TRUE(std::regex_match(all[0], std::regex(R"(\d{8}-\d{6}-\.pdf)"))) << all[0];
    EXPECT_TRUE(std::regex_match(all[2], std::regex(R"(\d{8}-\d{6}-untitled\.pdf)"))) << all[2];
}

TEST_F(IppVirtualDestinationTest, SavedFileTakesTheFolderAttributesAndPageRange) {
    const std::string folder = root_.base() + "/shared folder";
    fs::create_directories(folder);
    ASSERT_EQ(chown(folder.c_str(), 65534, 65534), 0);
    ASSERT_EQ(chmod(folder.c_str(), 02751), 0);  // set-group-id: not a file's business
    auto destination = IppVirtualDestination::create(
        "Save", PrinterConfig::createSaveToFileWithName("Save", folder), std::nullopt, preferences_);
    auto range = std::make_shared<IppAttribute>();
    range->setValueType(IppAttribute::kRange);
    range->setAttrLowerIntValue(1);
    range->setAttrUpperIntValue(1);
    ASSERT_TRUE(destination->deliverJob(pdfJob(range), "first page"));
    const auto names = filesIn(folder);
    ASSERT_EQ(names.size(), 1u);
    const std::string file = folder + "/" + names[0];
    EXPECT_EQ(test::pdfPageCount(file), 1);
    struct stat folderStat {
    }, fileStat{};
    ASSERT_EQ(::stat(folder.c_str(), &folderStat), 0);
    ASSERT_EQ(::stat(file.c_str(), &fileStat), 0);
    EXPECT_EQ(fileStat.st_uid, 65534u);
    EXPECT_EQ(fileStat.st_gid, 65534u);
    EXPECT_EQ(fileStat.st_mode & 07777, 0751u);
    EXPECT_EQ(fileStat.st_mtim.tv_sec, folderStat.st_mtim.tv_sec);
}

// A saved job never replaces another file: jobs of one name within one second get numbered names.
TEST_F(IppVirtualDestinationTest, JobsOfOneNameInOneSecondAreAllKept) {
    const std::string folder = root_.base() + "/saved";
    auto destination = IppVirtualDestination::create(
        "Save", PrinterConfig::createSaveToFileWithName("Save", folder), std::nullopt, preferences_);
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(destination->deliverJob(pdfJob(), "dup"));
    }
    const auto names = filesIn(folder);
    ASSERT_EQ(names.size(), 3u);
    std::set<std::string> dates;
    for (const auto& name : names) {
        EXPECT_TRUE(std::regex_match(name, std::regex(R"(\d{8}-\d{6}-dup( [23])?\.pdf)"))) << name;
        EXPECT_EQ(test::pdfPageCount(folder + "/" + name), 5) << name;
        dates.insert(name.substr(0, 15));
    }
    if (dates.size() == 1) {  // all three within one second
        EXPECT_EQ(names[0].substr(15), "-dup 2.pdf");
        EXPECT_EQ(names[1].substr(15), "-dup 3.pdf");
        EXPECT_EQ(names[2].substr(15), "-dup.pdf");
    }
}

// A job name of any length is shortened so that the whole file name fits the file system's limit
// (255 bytes), for a saved PDF, a saved URF job and a job opened from /tmp.
TEST_F(IppVirtualDestinationTest, LongJobNamesAreShortenedToFit) {
    const std::string folder = root_.base() + "/saved";
    const std::string longName(300, 'n');
    auto save = IppVirtualDestination::create("Save", PrinterConfig::createSaveToFileWithName("Save", folder),
                                              std::nullopt, preferences_);
    ASSERT_TRUE(save->deliverJob(pdfJob(), longName));
    ASSERT_TRUE(save->deliverJob(pdfJob(), longName));  // numbered, and still fits
    const std::string urf = platform::SafeFile::readContents(xdg_ + "/one.urf").value();
    auto urfJob = IppJob::create(std::vector<std::uint8_t>(urf.begin(), urf.end()), "", nullptr, false);
    ASSERT_TRUE(save->deliverJob(urfJob, std::string(226, 'u'))) << urfJob->statusMessage();
    const auto names = filesIn(folder);
    ASSERT_EQ(names.size(), 3u);
    for (const auto& name : names) {
        EXPECT_LE(name.size(), 255u) << name;
        EXPECT_TRUE(name.ends_with(".pdf")) << name;
    }
    auto open = IppVirtualDestination::create(
        "Open", PrinterConfig::createOpenUsingAppWithName("Open", "preview.app"), std::nullopt, preferences_);
    ASSERT_TRUE(open->deliverJob(pdfJob(), longName));
    const auto opened = openedFiles();
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(fs::path(opened[0]).filename(), std::string(251, 'n') + ".pdf");
    EXPECT_EQ(test::pdfPageCount(opened[0]), 5);
    EXPECT_EQ(waitForLaunch(), "viewer " + opened[0] + "\n");
}

// Jobs for an application hold the user's documents and are named by the phone: they are written in
// this user's private folder for job files, readable by the user alone, so that a job named like a file
// of the user's own in /tmp never replaces it. A link that stands at the private folder's name is never
// written through: the job goes into a folder of the daemon's own instead.
TEST_F(IppVirtualDestinationTest, JobFilesAreReadableByTheUserAlone) {
    auto destination = IppVirtualDestination::create(
        "Open", PrinterConfig::createOpenUsingAppWithName("Open", "preview.app"), std::nullopt, preferences_);
    std::ofstream(root_.path("/tmp/victim.pdf")) << "the user's own";
    ASSERT_TRUE(destination->deliverJob(pdfJob(), "victim"));
    EXPECT_EQ(platform::SafeFile::readContents(root_.path("/tmp/victim.pdf")), "the user's own");
    const auto opened = openedFiles();
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(fs::path(opened[0]).filename(), "victim.pdf");
    struct stat st {};
    for (const std::string& folder : {jobFolder(), fs::path(opened[0]).parent_path().string()}) {
        ASSERT_EQ(::lstat(folder.c_str(), &st), 0);
        EXPECT_TRUE(S_ISDIR(st.st_mode)) << folder;
        EXPECT_EQ(st.st_mode & 07777, 0700u) << folder;
    }
    ASSERT_EQ(::stat(opened[0].c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(waitForLaunch(), "viewer " + opened[0] + "\n");

    fs::remove_all(jobFolder());
    const std::string elsewhere = root_.base() + "/elsewhere";
    fs::create_directories(elsewhere);
    fs::create_directory_symlink(elsewhere, jobFolder());
    auto job = pdfJob();
    EXPECT_TRUE(destination->deliverJob(job, "victim")) << job->statusMessage();
    EXPECT_TRUE(filesIn(elsewhere).empty());
}

TEST_F(IppVirtualDestinationTest, FailuresAreReported) {
    // A folder that cannot be made (below a file).
    const std::string blocker = root_.base() + "/file";
    std::ofstream(blocker) << "x";
    auto blocked = IppVirtualDestination::create(
        "Save", PrinterConfig::createSaveToFileWithName("Save", blocker + "/pdfs"), std::nullopt,
        preferences_);
    auto job = pdfJob();
    EXPECT_FALSE(blocked->deliverJob(job, "job"));
    EXPECT_EQ(job->statusCode(), IppJob::kStatusDeviceError);

    // A document that cannot be read.
    auto save = IppVirtualDestination::create(
        "Save", PrinterConfig::createSaveToFileWithName("Save", root_.base() + "/out"), std::nullopt,
        preferences_);
    const std::string noise = "UNIRAST";
    auto bad = IppJob::create(std::vector<std::uint8_t>(noise.begin(), noise.end()), "", nullptr, false);
    EXPECT_FALSE(save->deliverJob(bad, "bad"));
    EXPECT_EQ(bad->statusCode(), IppJob::kStatusDocumentFormatError);
    EXPECT_TRUE(filesIn(root_.base() + "/out").empty());  // hidden files included: no leftovers
}

TEST_F(IppVirtualDestinationTest, OpensWithTheApplicationAsJobOne) {
    auto destination = IppVirtualDestination::create(
        "Open", PrinterConfig::createOpenUsingAppWithName("Open", "preview.app"), std::nullopt, preferences_);
    auto job = pdfJob();
    ASSERT_TRUE(destination->deliverJob(job, "Boarding pass"));
    EXPECT_EQ(job->remoteJobId(), 1);
    const auto opened = openedFiles();
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(fs::path(opened[0]).filename(), "Boarding pass.pdf");
    EXPECT_EQ(test::pdfPageCount(opened[0]), 5);
    EXPECT_EQ(waitForLaunch(), "viewer " + opened[0] + "\n");
}

// Jobs of one name opened one after the other each hand the application a file of their own, under
// the job's name: a later job never replaces the file an application may still be reading. A file
// stays for a day, and goes at the first opening after that.
TEST_F(IppVirtualDestinationTest, SameNamedJobsOpenFilesOfTheirOwnKeptForADay) {
    auto destination = IppVirtualDestination::create(
        "Open", PrinterConfig::createOpenUsingAppWithName("Open", "preview.app"), std::nullopt, preferences_);
    auto firstPage = std::make_shared<IppAttribute>();
    firstPage->setValueType(IppAttribute::kRange);
    firstPage->setAttrLowerIntValue(1);
    firstPage->setAttrUpperIntValue(1);
    ASSERT_TRUE(destination->deliverJob(pdfJob(), "Report"));
    ASSERT_TRUE(destination->deliverJob(pdfJob(firstPage), "Report"));
    const auto opened = openedFiles();
    ASSERT_EQ(opened.size(), 2u);
    std::multiset<int> pages;
    for (const auto& file : opened) {
        EXPECT_EQ(fs::path(file).filename(), "Report.pdf");
        pages.insert(test::pdfPageCount(file));
    }
    EXPECT_EQ(pages, (std::multiset<int>{1, 5}));
    const std::string launched = waitForLaunch(2);
    for (const auto& file : opened) {
        EXPECT_NE(launched.find("viewer " + file + "\n"), std::string::npos) << launched;
    }

    const auto dayAgo = std::chrono::system_clock::now() - std::chrono::hours(25);
    const struct timespec old = {std::chrono::system_clock::to_time_t(dayAgo), 0};
    const struct timespec times[2] = {old, old};
    const std::string expired = fs::path(opened[0]).parent_path();
    ASSERT_EQ(::utimensat(AT_FDCWD, expired.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
    ASSERT_TRUE(destination->deliverJob(pdfJob(), "Later"));
    EXPECT_FALSE(fs::exists(expired));
    EXPECT_EQ(openedFiles().size(), 2u);
}

// Another user who made the folder that job files once took (/tmp/tavrin-<uid>) first, as a folder, a
// link or a file, stops no job for an application, with or without a usable cache folder; nothing is written
// into what that user owns.
TEST_F(IppVirtualDestinationTest, OldJobFolderNameTakenByAnotherUserStopsNoJob) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root to make files of another user";
    }
    auto destination = IppVirtualDestination::create(
        "Open", PrinterConfig::createOpenUsingAppWithName("Open", "preview.app"), std::nullopt, preferences_);
    const std::string taken = root_.path("/tmp/tavrin-" + std::to_string(::geteuid()));
    const std::string elsewhere = root_.base() + "/elsewhere";
    fs::create_directories(elsewhere);
    ASSERT_EQ(::chown(elsewhere.c_str(), 65534, 65534), 0);
    struct Plant {
        const char* label;
        std::function<void()> make;
    };
    const Plant plants[] = {
        {"folder", [&] { fs::create_directories(taken); }},
        {"link", [&] { fs::create_directory_symlink(elsewhere, taken); }},
        {"file", [&] { std::ofstream(taken) << "x"; }},
    };
    long launches = 0;
    for (const bool cache : {true, false}) {
        if (!cache) {  // a cache folder others may write in: job files go to a folder in /tmp
            fs::permissions(root_.home() + "/.cache", fs::perms::all);
        }
        for (const auto& plant : plants) {
            fs::remove_all(taken);
            plant.make();
            ASSERT_EQ(::lchown(taken.c_str(), 65534, 65534), 0);
            auto job = pdfJob();
            EXPECT_TRUE(destination->deliverJob(job, plant.label))
                << plant.label << ": " << job->statusMessage();
            ++launches;
        }
    }
    const std::string launched = waitForLaunch(launches);
    EXPECT_EQ(std::count(launched.begin(), launched.end(), '\n'), launches) << launched;
    EXPECT_TRUE(fs::is_empty(elsewhere));
    EXPECT_EQ(openedFiles().size(), 3u);  // those made while the cache folder was usable
}

// Files handed to applications live on disk, in the user's cache folder, never in the runtime folder
// (memory of the login session, here a tiny tmpfs that four of them would fill). They stay within their
// bound in number, and on a disk they have filled they give way, oldest first, to the next job, of this
// printer or another. A disk full of anything else fails the job as a server error.
TEST_F(IppVirtualDestinationTest, OpenedFilesStayWithinTheirBoundsAndNeverStarveANewJob) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root to mount small file systems";
    }
    constexpr std::size_t kKiB = 1024;
    const test::ScopedVariable launchRate{"TAVRIN_APP_LAUNCHES_PER_MINUTE"};
    launchRate.set("1000");
    const test::ScopedVariable openedBound{"TAVRIN_OPENED_FILES"};
    openedBound.set("4");
    const std::string runtime = root_.base() + "/runtime";
    const auto memory = test::TestMount::tmpfs(runtime, 32 * kKiB);
    ASSERT_TRUE(memory.ok());
    fs::permissions(runtime, fs::perms::owner_all, fs::perm_options::replace);
    fs::create_directories(root_.home() + "/.cache");
    const auto disk = test::TestMount::tmpfs(root_.home() + "/.cache", 256 * kKiB);
    ASSERT_TRUE(disk.ok());
    auto first = IppVirtualDestination::create(
        "Open", PrinterConfig::createOpenUsingAppWithName("Open", "preview.app"), std::nullopt, preferences_);
    auto second = IppVirtualDestination::create(
        "Other", PrinterConfig::createOpenUsingAppWithName("Other", "preview.app"), std::nullopt,
        preferences_);

    for (int i = 1; i <= 10; ++i) {
        auto job = pdfJob();
        EXPECT_TRUE(first->deliverJob(job, "Report " + std::to_string(i)))
            << i << ": " << job->statusMessage();
        EXPECT_LE(openedFiles().size(), 4u) << i;
    }
    std::vector<std::string> names;
    for (const auto& path : openedFiles()) {
        names.push_back(fs::path(path).filename());
    }
    EXPECT_EQ(names,
              (std::vector<std::string>{"Report 10.pdf", "Report 7.pdf", "Report 8.pdf", "Report 9.pdf"}));
    EXPECT_TRUE(fs::is_empty(runtime));

    // Bounds far above what the disk holds: the disk itself bounds them, and no job is refused for it.
    openedBound.set("1000");
    for (int i = 1; i <= 40; ++i) {
        auto job = pdfJob();
        EXPECT_TRUE((i % 2 ? first : second)->deliverJob(job, "Page " + std::to_string(i)))
            << i << ": " << job->statusMessage();
    }
    const auto opened = openedFiles();
    EXPECT_LT(opened.size(), 40u);
    EXPECT_TRUE(std::any_of(opened.begin(), opened.end(),
                            [](const std::string& path) { return path.ends_with("/Page 40.pdf"); }));

    for (const auto& path : opened) {
        fs::remove_all(fs::path(path).parent_path());
    }
    disk.fill("filler");
    auto job = pdfJob();
    EXPECT_FALSE(second->deliverJob(job, "No room"));
    EXPECT_EQ(job->statusCode(), IppJob::kStatusDeviceError);
    EXPECT_EQ(job->statusMessage(), "The document could not be written");
    EXPECT_TRUE(fs::is_empty(runtime));
}

// Each job starts an application on the user's screen: past the launch rate of a printer, jobs are
// refused as busy, and nothing is written or started for them.
TEST_F(IppVirtualDestinationTest, LaunchesPastTheRateAreRefusedAsBusy) {
    ::setenv("TAVRIN_APP_LAUNCHES_PER_MINUTE", "2", 1);
    auto destination = IppVirtualDestination::create(
        "Open", PrinterConfig::createOpenUsingAppWithName("Open", "preview.app"), std::nullopt, preferences_);
    std::vector<std::int16_t> statuses;
    for (const char* name : {"one", "two", "three", "four"}) {
        auto job = pdfJob();
        destination->deliverJob(job, name);
        statuses.push_back(job->statusCode());
        if (!job->succeeded()) {
            EXPECT_EQ(job->statusMessage(),
                      "The printer opens at most 2 documents a minute (TAVRIN_APP_LAUNCHES_PER_MINUTE)");
        }
    }
    ::unsetenv("TAVRIN_APP_LAUNCHES_PER_MINUTE");
    EXPECT_EQ(statuses,
              (std::vector<std::int16_t>{0, 0, IppJob::kStatusServerBusy, IppJob::kStatusServerBusy}));
    const auto opened = openedFiles();
    ASSERT_EQ(opened.size(), 2u);
    EXPECT_EQ(fs::path(opened[0]).filename(), "one.pdf");
    EXPECT_EQ(fs::path(opened[1]).filename(), "two.pdf");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const std::string launched = platform::SafeFile::readContents(launches_).value_or("");
    EXPECT_EQ(std::count(launched.begin(), launched.end(), '\n'), 2) << launched;
}

// A document larger than opened files may take together is refused as too large, and neither removes
// what was opened before it nor starts the application.
TEST_F(IppVirtualDestinationTest, ADocumentLargerThanOpenedFilesMayTakeIsRefused) {
    auto destination = IppVirtualDestination::create(
        "Open", PrinterConfig::createOpenUsingAppWithName("Open", "preview.app"), std::nullopt, preferences_);
    ASSERT_TRUE(destination->deliverJob(pdfJob(), "before"));
    ASSERT_EQ(waitForLaunch(1), "viewer " + openedFiles().front() + "\n");
    const test::ScopedVariable openedBytes{"TAVRIN_OPENED_FILES_BYTES"};
    openedBytes.set("100");
    auto job = pdfJob();
    EXPECT_FALSE(destination->deliverJob(job, "large"));
    EXPECT_EQ(job->statusCode(), IppJob::kStatusRequestEntityTooLarge);
    EXPECT_EQ(job->statusMessage(),
              "The document is larger than opened files may take (TAVRIN_OPENED_FILES_BYTES)");
    const auto opened = openedFiles();
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(fs::path(opened[0]).filename(), "before.pdf");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const std::string launched = platform::SafeFile::readContents(launches_).value_or("");
    EXPECT_EQ(std::count(launched.begin(), launched.end(), '\n'), 1) << launched;
}

TEST_F(IppVirtualDestinationTest, UnknownApplicationsOpenWithThePdfViewer) {
    auto destination = IppVirtualDestination::create(
        "iTunes", PrinterConfig::createOpenUsingAppWithName("iTunes", "iTunes.app"), std::nullopt,
        preferences_);
    ASSERT_TRUE(destination->deliverJob(pdfJob(), "Book"));
    const auto opened = openedFiles();
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(fs::path(opened[0]).filename(), "Book.pdf");
    EXPECT_EQ(waitForLaunch(), "viewer " + opened[0] + "\n");
}

// A shared record of no known type (another kind, an unknown or a missing TYPE) delivers nothing, and
// its jobs fail with an error status instead of a success.
TEST_F(IppVirtualDestinationTest, OtherRecordTypesFailTheirJobs) {
    PrinterConfig::Parameters unknown{{PrinterConfig::kName, PlistValue(std::string("Odd"))},
                                      {PrinterConfig::kType, PlistValue(std::string("FAX"))}};
    PrinterConfig::Parameters missing{{PrinterConfig::kName, PlistValue(std::string("Odd"))}};
    for (const auto& config :
         {PrinterConfig::createLocalPrinterWithName("Odd", "Odd"),
          PrinterConfig::createWithParameters(unknown), PrinterConfig::createWithParameters(missing)}) {
        auto destination = IppVirtualDestination::create("Odd", config, std::nullopt, preferences_);
        auto job = pdfJob();
        EXPECT_FALSE(destination->deliverJob(job, "odd"));
        EXPECT_EQ(job->statusCode(), IppJob::kStatusDeviceError);
    }
    EXPECT_TRUE(filesIn(root_.path("/tmp")).empty());
}

}  // namespace
}  // namespace tavrin
