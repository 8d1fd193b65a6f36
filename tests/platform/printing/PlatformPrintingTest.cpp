// The CUPS layer against a real, private cupsd: PPD keywords, synchronous printing with options, and
// cupsd's printer events.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <iostream>
#include <thread>

#include "platform/printing/CupsConnection.h"
#include "platform/printing/MediaSize.h"
#include "platform/printing/PrintOperation.h"
#include "platform/printing/PrintQueueEvents.h"
#include "platform/printing/PrintQueues.h"
#include "platform/printing/Printer.h"
#include "tests/support/ScopedVariable.h"
#include "tests/support/TestCups.h"
#include "tests/support/TestDocuments.h"

namespace tavrin {
namespace {

using platform::Printer;
using platform::PrintOperation;
using platform::PrintQueues;
using platform::PrintSettings;
using test::TestCups;

// Each test runs against the private cupsd that cups_ holds and a fresh folder with a two-page
// PDF; timeout_ lets a test set the CUPS connection's time-out variable and unset it again.
class PlatformPrintingTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(cups_.isRunning()) << cups_.errorLog();
        char folder[] = "/tmp/tavrin-printing-XXXXXX";
        ASSERT_NE(mkdtemp(folder), nullptr);
        folder_ = folder;
        pdf_ = folder_ + "/doc.pdf";
        ASSERT_TRUE(test::makePdf(pdf_, 2));
    }
    void TearDown() override { std::filesystem::remove_all(folder_); }

    TestCups cups_;
    test::ScopedVariable timeout_{platform::CupsConnection::kTimeoutVariable};
    std::string folder_;
    std::string pdf_;
};

// One queue per combination of PPD flags: each key must be found in the table named PPD exactly
// when its flag is set, never in an unknown table, and the device description must name the queue.
TEST_F(PlatformPrintingTest, PpdMainKeywords) {
    struct Case {
        const char* queue;
        TestCups::Ppd ppd;
        bool duplex, colorModel, color;
    };
    const Case cases[] = {
        // Every test PPD declares "*ColorDevice", which is no "Color" keyword.
        {"Plain", {}, false, false, false},
        {"Duplex", {.duplex = true}, true, false, false},
        {"ColorModel", {.colorModel = true}, false, true, false},
        {"ColorOnly", {.color = true}, false, false, true},
        {"Everything", {true, true, true}, true, true, true},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(cups_.addQueue(c.queue, c.ppd)) << c.queue;
        auto printer = Printer::printerWithName(c.queue);
        ASSERT_NE(printer, nullptr) << c.queue;
        EXPECT_EQ(printer->statusForTable("PPD"), Printer::TableStatus::ok) << c.queue;
        EXPECT_EQ(printer->isKeyInTable("Duplex", "PPD"), c.duplex) << c.queue;
        EXPECT_EQ(printer->isKeyInTable("ColorModel", "PPD"), c.colorModel) << c.queue;
        EXPECT_EQ(printer->isKeyInTable("Color", "PPD"), c.color) << c.queue;
        EXPECT_FALSE(printer->isKeyInTable("Duplex", "Other")) << c.queue;
        EXPECT_NE(printer->deviceDescription().find(c.queue), std::string::npos);
    }
}

// An unknown or empty queue name gives no printer; a raw queue gives a printer whose PPD table is
// reported as not found rather than as an error, and which holds no keys.
TEST_F(PlatformPrintingTest, QueueWithoutPpdOrWithoutQueue) {
    EXPECT_EQ(Printer::printerWithName("Missing"), nullptr);
    EXPECT_EQ(Printer::printerWithName(""), nullptr);
    ASSERT_TRUE(cups_.addRawQueue("Raw"));
    auto raw = Printer::printerWithName("Raw");
    ASSERT_NE(raw, nullptr);
    EXPECT_EQ(raw->statusForTable("PPD"), Printer::TableStatus::notFound);
    EXPECT_FALSE(raw->isKeyInTable("Duplex", "PPD"));
}

TEST_F(PlatformPrintingTest, PrintsWithMarginsSidesPaperAndOrientation) {
    ASSERT_TRUE(cups_.addQueue("Laser", {.duplex = true}));
    // Margins reach CUPS as page-* options, known settings pass through by name, the unknown key
    // other is dropped, and print-scaling none is added though it was never set.
    PrintSettings settings;
    settings.topMargin = 10;
    settings.bottomMargin = 20.5;
    settings.leftMargin = 0;
    settings.rightMargin = 792;
    settings.settings["sides"] = "two-sided-long-edge";
    settings.settings["media"] = "iso_a5_148x210mm";
    settings.settings["orientation-requested"] = "4";
    settings.settings["other"] = "ignored";
    ASSERT_TRUE(PrintOperation::printPdfFile(pdf_, "Laser", settings, "doc.pdf"))
        << PrintOperation::lastErrorString();
    // The options checked below are the ones cupsd recorded for the one job it received.
    const auto jobs = cups_.waitForJobs(1);
    ASSERT_EQ(jobs.size(), 1u) << cups_.errorLog();
    const auto& options = jobs[0].options;
    EXPECT_EQ(jobs[0].queue, "Laser");
    EXPECT_EQ(jobs[0].title, "doc.pdf");
    EXPECT_EQ(options.at("sides"), "two-sided-long-edge");
    EXPECT_EQ(options.at("media"), "iso_a5_148x210mm");
    EXPECT_EQ(options.at("orientation-requested"), "4");
    EXPECT_EQ(options.at("page-top"), "10");
    EXPECT_EQ(options.at("page-bottom"), "21");  // CUPS takes whole points
    EXPECT_EQ(options.at("page-left"), "0");
    EXPECT_EQ(options.at("page-right"), "792");
    EXPECT_EQ(options.at("print-scaling"), "none");
    EXPECT_EQ(options.count("other"), 0u);
    // The spooled document keeps both pages of the source.
    EXPECT_EQ(test::pdfPageCount(jobs[0].documentPath), 2);
}

TEST(MediaSizeTest, NamesOfPaperSizes) {
    using platform::MediaSize;
    // Sizes are in points; 595.28 by 841.89 is 210 by 297 mm, since a millimetre is 72 / 25.4
    // points.
    EXPECT_EQ(MediaSize::pwgNameForSize(595.28, 841.89), "iso_a4_210x297mm");
    EXPECT_EQ(MediaSize::pwgNameForSize(612, 792), "na_letter_8.5x11in");
    EXPECT_EQ(MediaSize::pwgNameForSize(420, 595), "iso_a5_148x210mm");  // whole points round
    EXPECT_EQ(MediaSize::pwgNameForSize(283.46, 425.2), "om_small-photo_100x150mm");
    // A size with no known name gets a custom_ name, and a zero width gets none at all.
    EXPECT_EQ(MediaSize::pwgNameForSize(300, 333).rfind("custom_", 0), 0u);
    EXPECT_EQ(MediaSize::pwgNameForSize(0, 792), "");
    // Going back from a name gives points: 148 mm times 72 / 25.4 is 419.53 and 210 mm is 595.28,
    // which is why 420 by 595 above still maps to A5.
    const auto a5 = MediaSize::sizeForName("iso_a5_148x210mm");
    ASSERT_TRUE(a5);
    EXPECT_NEAR(a5->width, 419.53, 0.01);
    EXPECT_NEAR(a5->height, 595.28, 0.01);
    EXPECT_TRUE(MediaSize::sizeForName("Letter"));  // a PPD name
    EXPECT_FALSE(MediaSize::sizeForName("no such paper"));
    EXPECT_FALSE(MediaSize::sizeForName(""));
}

// A queue not accepting jobs, a missing queue and an empty name each make printPdfFile fail, and
// none of the attempts leaves a job in cupsd.
TEST_F(PlatformPrintingTest, RefusedJobsAndMissingQueues) {
    ASSERT_TRUE(cups_.addQueue("Closed", {}, /*acceptingJobs=*/false));
    EXPECT_FALSE(PrintOperation::printPdfFile(pdf_, "Closed", {}, "doc.pdf"));
    EXPECT_FALSE(PrintOperation::printPdfFile(pdf_, "Missing", {}, "doc.pdf"));
    EXPECT_FALSE(PrintOperation::printPdfFile(pdf_, "", {}, "doc.pdf"));
    EXPECT_TRUE(cups_.jobs().empty());
}

// A scheduler that stops answering (hung or overloaded; stopped with SIGSTOP here) holds no caller
// beyond the time-out: every call gives up once it has passed, as when cupsd cannot be reached, and a
// print job says that it timed out. Once the scheduler answers again, so do the calls.
TEST_F(PlatformPrintingTest, SilentSchedulerCostsEachCallAtMostTheTimeOut) {
    using namespace std::chrono_literals;
    ASSERT_TRUE(cups_.addQueue("Laser", {.duplex = true}));
    const auto laser = Printer::printerWithName("Laser");  // its PPD is fetched on first use
    ASSERT_NE(laser, nullptr);
    // The value is set before freezing; each call below is then expected to wait at least 2 s and
    // well under 15 s.
    timeout_.set("2");
    ASSERT_TRUE(cups_.freeze());
    struct Call {
        const char* what;
        std::function<bool()> gaveUp;
    };
    // Each entry returns true when its call gave up; for a print job that also requires
    // lastCallTimedOut to report the time-out.
    const Call calls[] = {
        {"queueNames", [] { return !PrintQueues::queueNames(); }},
        {"queueExists", [] { return !PrintQueues::queueExists("Laser"); }},
        {"printerWithName", [] { return Printer::printerWithName("Laser") == nullptr; }},
        {"statusForTable", [&] { return laser->statusForTable("PPD") == Printer::TableStatus::error; }},
        {"printPdfFile",
         [&] {
             return !PrintOperation::printPdfFile(pdf_, "Laser", {}, "doc.pdf") &&
                    PrintOperation::lastCallTimedOut();
         }},
    };
    for (const auto& call : calls) {
        const auto start = std::chrono::steady_clock::now();
        // The call runs on its own thread so one that never returns is noticed after 30 s; the
        // future from std::async waits for the call when destroyed, so thaw comes first to let it
        // end.
        auto result = std::async(std::launch::async, call.gaveUp);
        if (result.wait_for(30s) != std::future_status::ready) {
            cups_.thaw();  // lets the call end
            ADD_FAILURE() << call.what << " still waits on a silent scheduler after 30 s";
            // The remaining calls are skipped, since the scheduler now answers again and they
            // would no longer test a silent one.
            break;
        }
        const auto took =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
        // The timing is printed in gtest's own column layout so it reads among the test output.
        std::cout << "[          ] " << call.what << " gave up after " << took.count() << " ms\n";
        EXPECT_TRUE(result.get()) << call.what;
        EXPECT_GE(took, 2s) << call.what;   // it did wait for the scheduler
        EXPECT_LT(took, 15s) << call.what;  // and no longer than its time-out, with room for a loaded machine
    }
    // With the scheduler answering and the time-out variable unset, the same calls succeed and the
    // new job is not reported as timed out.
    cups_.thaw();
    timeout_.unset();
    EXPECT_EQ(PrintQueues::queueNames(), (std::vector<std::string>{"Laser"}));
    ASSERT_TRUE(PrintOperation::printPdfFile(pdf_, "Laser", {}, "doc.pdf"))
        << PrintOperation::lastErrorString();
    EXPECT_FALSE(PrintOperation::lastCallTimedOut());
    EXPECT_EQ(cups_.waitForJobs(1).size(), 1u);
}

// A subscription with a short lease: renewed in time, it outlives several leases and goes on bringing
// events; stopping cancels it.
TEST_F(PlatformPrintingTest, QueueEventsRenewTheirLeaseAndAreCancelledOnStop) {
    using namespace std::chrono_literals;
    // The callback must come from another thread, since this one only sleeps and polls while
    // changes grows; hence the atomic count.
    std::atomic<int> changes = 0;
    platform::PrintQueueEvents events([&] { ++changes; }, nullptr,
                                      {.pollInterval = 200ms, .leaseDuration = 2s});
    // Polls every 20 ms until the condition holds or the limit passes, then checks once more so a
    // success right at the deadline still counts.
    auto waitUntil = [](auto condition, std::chrono::milliseconds limit) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (!condition() && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(20ms);
        }
        return condition();
    };
    events.start();
    // A subscription id of 0 means none; a non-zero one shows cupsd accepted the subscription.
    ASSERT_TRUE(waitUntil([&] { return events.subscriptionId() != 0; }, 10s));
    const int id = events.subscriptionId();
    EXPECT_EQ(changes, 1);  // told once subscribed: events before it are unknown

    std::this_thread::sleep_for(5s);  // two and a half leases
    // An unchanged id after this wait shows the same subscription was renewed, not lost or
    // replaced.
    EXPECT_EQ(events.subscriptionId(), id) << cups_.errorLog();
    // A new queue is a printer event, so it must raise the count above the one given on
    // subscribing.
    ASSERT_TRUE(cups_.addRawQueue("Raw"));
    EXPECT_TRUE(waitUntil([&] { return changes > 1; }, 10s));
    // stop clears the id at once; the cancellation itself is confirmed through cupsd's access log.
    events.stop();
    EXPECT_EQ(events.subscriptionId(), 0);
    // cupsd logs a request once its answer has gone.
    EXPECT_TRUE(waitUntil(
        [&] { return cups_.accessLog().find("Cancel-Subscription successful-ok") != std::string::npos; },
        10s))
        << cups_.accessLog();
}

}  // namespace
}  // namespace tavrin
