// Local destinations against a private cupsd: the PPD's keywords in the TXT record, and printing a job
// with the stored margins and "sides", three attempts, and failures reported to the client.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <set>
#include <thread>
#include <vector>

#include "common/PrintInfo.h"
#include "common/PrinterConfig.h"
#include "common/TavrinPreferences.h"
#include "platform/files/SafeFile.h"
#include "tavrinDaemon/IppJob.h"
#include "tavrinDaemon/IppLocalDestination.h"
#include "tests/support/ScopedVariable.h"
#include "tests/support/TempRoot.h"
#include "tests/support/TestCups.h"
#include "tests/support/TestDocuments.h"

namespace tavrin {
namespace {

namespace fs = std::filesystem;
using test::TestCups;

size_t countOccurrences(const std::string& text, const std::string& what) {
    size_t count = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
        ++count;
    }
    return count;
}

class IppLocalDestinationTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(cups_.isRunning()) << cups_.errorLog();
        fs::create_directories(root_.path("/tmp"));
        pdf_ = root_.base() + "/three.pdf";
        ASSERT_TRUE(test::makePdf(pdf_, 3));
        // Job files go into the user's cache folder, never into the runtime folder (memory).
        fs::create_directories(root_.base() + "/runtime");
        fs::permissions(root_.base() + "/runtime", fs::perms::owner_all, fs::perm_options::replace);
        runtime_.set(root_.base() + "/runtime");
        cache_.unset();
    }

    // The user's private folder for job files.
    std::string jobFolder() const { return root_.home() + "/.cache/tavrin-jobs"; }
    // What stands in the private folder for job files and in /tmp: nothing once a job has ended.
    std::vector<std::string> leftovers() const {
        std::vector<std::string> names;
        for (const std::string& folder : {jobFolder(), root_.path("/tmp")}) {
            std::error_code error;
            for (const auto& entry : fs::directory_iterator(folder, error)) {
                names.push_back(entry.path().string());
            }
        }
        return names;
    }

    std::shared_ptr<IppLocalDestination> destination(const std::string& queue,
                                                     const std::shared_ptr<PrintInfo>& printInfo = nullptr) {
        auto config = PrinterConfig::createLocalPrinterWithName(queue, queue);
        if (printInfo) {
            config->setPrintInfo(printInfo);
        }
        return IppLocalDestination::create(queue, config, "tavrin test", preferences_);
    }

    std::shared_ptr<IppJob> job(const std::string& bytes) {
        return IppJob::create(std::vector<std::uint8_t>(bytes.begin(), bytes.end()), "http://host:1/printers",
                              nullptr, false);
    }
    std::shared_ptr<IppJob> pdfJob() { return job(platform::SafeFile::readContents(pdf_).value()); }

    test::TempRoot root_;
    // The product settings the daemon hands its destinations: the defaults, below the test root.
    std::shared_ptr<TavrinPreferences> preferences_ =
        TavrinPreferences::createWithPath(root_.path(TavrinPreferences::kSystemPath));
    TestCups cups_;
    std::string pdf_;
    test::ScopedVariable runtime_{"XDG_RUNTIME_DIR"};
    test::ScopedVariable cache_{"XDG_CACHE_HOME"};
};

TEST_F(IppLocalDestinationTest, TxtRecordShowsWhatThePpdDeclares) {
    struct Case {
        const char* queue;
        TestCups::Ppd ppd;
        bool duplex, color;
    };
    const Case cases[] = {
        {"Plain", {}, false, false},
        {"Duplex", {.duplex = true}, true, false},
        {"ColorModel", {.colorModel = true}, false, true},
        {"ColorOnly", {.color = true}, false, true},
        {"Both", {.duplex = true, .colorModel = true}, true, true},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(cups_.addQueue(c.queue, c.ppd));
        const auto txt = destination(c.queue)->txtRecordDictionary();
        EXPECT_EQ(txt.count("Duplex"), c.duplex ? 1u : 0u) << c.queue;
        EXPECT_EQ(txt.count("Color"), c.color ? 1u : 0u) << c.queue;
        if (c.duplex) {
            EXPECT_EQ(txt.at("Duplex"), "T");
        }
        if (c.color) {
            EXPECT_EQ(txt.at("Color"), "T");
        }
        EXPECT_EQ(txt.at("rp"), "/printers/" + std::string(c.queue));
        EXPECT_EQ(txt.at("qtotal"), "1");
    }
    const auto missing = destination("Missing")->txtRecordDictionary();
    EXPECT_EQ(missing.count("Duplex") + missing.count("Color"), 0u);
}

TEST_F(IppLocalDestinationTest, PrintsWithStoredMarginsAndLongEdgeSides) {
    ASSERT_TRUE(cups_.addQueue("Laser", TestCups::Ppd{.duplex = true}));
    auto printInfo = std::make_shared<PrintInfo>();
    printInfo->setTopMargin(800);
    printInfo->setLeftMargin(-5);
    printInfo->setRightMargin(792);
    printInfo->setBottomMargin(36);
    auto laser = destination("Laser", printInfo);

    auto longEdge = pdfJob();
    longEdge->setJobSides("two-sided-long-edge");
    ASSERT_TRUE(laser->deliverJob(longEdge, "Report (final).pdf")) << cups_.errorLog();
    EXPECT_TRUE(longEdge->succeeded());
    EXPECT_GE(longEdge->remoteJobId(), 1);
    EXPECT_LE(longEdge->remoteJobId(), 10000);

    auto jobs = cups_.waitForJobs(1);
    ASSERT_EQ(jobs.size(), 1u);
    EXPECT_EQ(jobs[0].queue, "Laser");
    EXPECT_EQ(jobs[0].options["sides"], "two-sided-long-edge");
    EXPECT_EQ(jobs[0].options["page-top"], "0");
    EXPECT_EQ(jobs[0].options["page-left"], "0");
    EXPECT_EQ(jobs[0].options["page-right"], "792");
    EXPECT_EQ(jobs[0].options["page-bottom"], "36");
    EXPECT_EQ(test::pdfPageCount(jobs[0].documentPath), 3);
    // The queue shows the job's safe name; the job's own file has gone once cupsd has its copy.
    EXPECT_EQ(jobs[0].title, "Report finalpdf.pdf");
    EXPECT_EQ(leftovers(), std::vector<std::string>{});

    // Asking for the short edge, or one side, sets nothing.
    for (const char* sides : {"two-sided-short-edge", "one-sided"}) {
        auto other = pdfJob();
        other->setJobSides(sides);
        ASSERT_TRUE(destination("Laser")->deliverJob(other, sides)) << sides;
    }
    jobs = cups_.waitForJobs(3);
    ASSERT_EQ(jobs.size(), 3u);
    EXPECT_EQ(jobs[1].options.count("sides"), 0u) << jobs[1].options["sides"];
    EXPECT_EQ(jobs[2].options.count("sides"), 0u) << jobs[2].options["sides"];
}

// A two-sided job sets "sides" on its own copy of the settings: a later one-sided job, falling back to
// the process-wide settings or using the same stored ones, prints one-sided.
TEST_F(IppLocalDestinationTest, SidesOfOneJobNeverReachALaterJob) {
    ASSERT_TRUE(cups_.addQueue("Laser", TestCups::Ppd{.duplex = true}));
    const auto stored = std::make_shared<PrintInfo>();
    for (const auto& printInfo : {std::shared_ptr<PrintInfo>(), stored}) {
        auto twoSided = pdfJob();
        twoSided->setJobSides("two-sided-long-edge");
        ASSERT_TRUE(destination("Laser", printInfo)->deliverJob(twoSided, "two"));
        auto oneSided = pdfJob();
        oneSided->setJobSides("one-sided");
        ASSERT_TRUE(destination("Laser", printInfo)->deliverJob(oneSided, "one"));
    }
    const auto jobs = cups_.waitForJobs(4);
    ASSERT_EQ(jobs.size(), 4u);
    for (size_t i = 0; i < jobs.size(); ++i) {
        EXPECT_EQ(jobs[i].options.count("sides") > 0, i % 2 == 0) << i;
    }
    EXPECT_EQ(IppLocalDestination::sharedPrintInfo()->setting("sides"), std::nullopt);
    EXPECT_EQ(stored->setting("sides"), std::nullopt);
}

TEST_F(IppLocalDestinationTest, RefusedJobsAreTriedThreeTimesAndReportedAsErrors) {
    ASSERT_TRUE(cups_.addQueue("Closed", TestCups::Ppd{}, /*acceptingJobs=*/false));
    auto refused = pdfJob();
    EXPECT_FALSE(destination("Closed")->deliverJob(refused, "refused"));
    EXPECT_EQ(refused->statusCode(), IppJob::kStatusDeviceError);
    EXPECT_GE(refused->remoteJobId(), 1);
    // cupsd logs a request just after answering it: give the last line a moment.
    const std::string refusal = "Create-Job server-error-not-accepting-jobs";
    for (int i = 0; i < 100 && countOccurrences(cups_.accessLog(), refusal) < 3; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(countOccurrences(cups_.accessLog(), refusal), 3u) << cups_.accessLog();
    EXPECT_TRUE(cups_.jobs().empty());
    // A failed job leaves no file behind.
    EXPECT_EQ(leftovers(), std::vector<std::string>{});
}

TEST_F(IppLocalDestinationTest, NothingIsPrintedForUnreadableDocumentsOrMissingQueues) {
    ASSERT_TRUE(cups_.addQueue("Laser"));
    auto garbage = job("%!PS-Adobe-3.0\nshowpage\n");
    EXPECT_FALSE(destination("Laser")->deliverJob(garbage, "garbage"));
    EXPECT_EQ(garbage->statusCode(), IppJob::kStatusDocumentFormatError);

    auto truncatedUrf = job(std::string("UNIRAST\0\0\0\0\x01", 12) + "short");
    EXPECT_FALSE(destination("Laser")->deliverJob(truncatedUrf, "urf"));
    EXPECT_EQ(truncatedUrf->statusCode(), IppJob::kStatusDocumentFormatError);

    auto orphan = pdfJob();
    EXPECT_FALSE(destination("Gone")->deliverJob(orphan, "orphan"));
    EXPECT_EQ(orphan->statusCode(), IppJob::kStatusDeviceError);

    // A URF document whose only page is 0 rows high has no page to print.
    auto zeroRows = job(test::urfHeader(1) + test::whiteUrfPage(8, 0) + std::string("\0\x80", 2));
    EXPECT_FALSE(destination("Laser")->deliverJob(zeroRows, "zero rows"));
    EXPECT_EQ(zeroRows->statusCode(), IppJob::kStatusDocumentFormatError);
    EXPECT_EQ(zeroRows->statusMessage(), "The URF document has no pages");

    EXPECT_EQ(countOccurrences(cups_.accessLog(), "Create-Job"), 0u);
    EXPECT_TRUE(cups_.jobs().empty());
    EXPECT_EQ(leftovers(), std::vector<std::string>{});
}

// Jobs of one name printed at once each print their own document: each has a file of its own until
// cupsd has read it, and none is left afterwards.
TEST_F(IppLocalDestinationTest, SameNamedJobsAtOncePrintTheirOwnDocuments) {
    ASSERT_TRUE(cups_.addQueue("Laser"));
    const std::string seven = root_.base() + "/seven.pdf";
    ASSERT_TRUE(test::makePdf(root_.base() + "/one.pdf", 1));
    ASSERT_TRUE(test::makePdf(seven, 7));
    const std::string onePage = platform::SafeFile::readContents(root_.base() + "/one.pdf").value();
    const std::string sevenPages = platform::SafeFile::readContents(seven).value();
    constexpr int kRounds = 3;
    for (int round = 0; round < kRounds; ++round) {
        std::vector<std::thread> clients;
        std::atomic<int> delivered = 0;
        for (const std::string* bytes : {&onePage, &sevenPages}) {
            clients.emplace_back(
                [&, bytes] { delivered += destination("Laser")->deliverJob(job(*bytes), "Report") ? 1 : 0; });
        }
        for (auto& client : clients) {
            client.join();
        }
        EXPECT_EQ(delivered, 2) << "round " << round;
    }
    const auto jobs = cups_.waitForJobs(2 * kRounds);
    ASSERT_EQ(jobs.size(), 2u * kRounds);
    std::multiset<int> pages;
    for (const auto& printed : jobs) {
        pages.insert(test::pdfPageCount(printed.documentPath));
        EXPECT_EQ(printed.title, "Report.pdf");
    }
    EXPECT_EQ(pages, (std::multiset<int>{1, 1, 1, 7, 7, 7}));
    EXPECT_EQ(leftovers(), std::vector<std::string>{});
}

// Another user who made the folder that job files once took (/tmp/tavrin-<uid>) first, as a folder, a
// link or a file, stops no job, with or without a usable cache folder.
TEST_F(IppLocalDestinationTest, OldJobFolderNameTakenByAnotherUserStopsNoJob) {
    ASSERT_TRUE(cups_.addQueue("Laser"));
    const std::string taken = root_.path("/tmp/tavrin-" + std::to_string(::geteuid()));
    const std::string elsewhere = root_.base() + "/elsewhere";
    fs::create_directories(elsewhere);
    ASSERT_EQ(::chown(elsewhere.c_str(), 65534, 65534), 0);
    const std::function<void()> plants[] = {
        [&] { fs::create_directories(taken); },
        [&] { fs::create_directory_symlink(elsewhere, taken); },
        [&] { std::ofstream(taken) << "x"; },
    };
    size_t printed = 0;
    for (const bool cache : {true, false}) {
        if (!cache) {  // a cache folder others may write in: job files go to a folder in /tmp
            fs::permissions(root_.home() + "/.cache", fs::perms::all);
        }
        for (const auto& plant : plants) {
            fs::remove_all(taken);
            plant();
            ASSERT_EQ(::lchown(taken.c_str(), 65534, 65534), 0);
            auto report = pdfJob();
            EXPECT_TRUE(destination("Laser")->deliverJob(report, "Report")) << report->statusMessage();
            ++printed;
        }
    }
    EXPECT_EQ(cups_.waitForJobs(printed).size(), printed);
    EXPECT_TRUE(fs::is_empty(elsewhere));
}

}  // namespace
}  // namespace tavrin
