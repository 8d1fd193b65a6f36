// The update check against a local HTTP server, every branch, with the offer answered by the test.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <climits>
#include <filesystem>

#include "common/PropertyList.h"
#include "common/TavrinPreferences.h"
#include "common/UpdateChecker.h"
#include "tests/support/TempRoot.h"
#include "tests/support/TestHttpServer.h"

namespace tavrin {
namespace {

using Answer = UpdateChecker::Answer;

class UpdateCheckerTest : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("TAVRIN_UPDATE_VERSION_URL", server_.url("/version.txt").c_str(), 1);
        setenv("TAVRIN_UPDATE_DOWNLOAD_URL", "https://example.invalid/download", 1);
        preferences_ = TavrinPreferences::sharedInstanceForSystemDaemon();
        // The configuration application's first catalogue write makes the folder.
        std::filesystem::create_directories(
            std::filesystem::path(preferences_->backingStoreFilename()).parent_path());
    }
    // Runs one check with latestVersion `latest` in memory and no settings file; answers the check's
    // answer and what it recorded (nothing when the file was not written).
    struct Outcome {
        bool answer;
        int alerts;
        std::vector<std::string> opened;
        std::optional<std::int64_t> written;
    };
    Outcome check(std::int64_t latest, Answer choice, bool withAlert = true) {
        preferences_->setLatestVersion(latest);
        std::filesystem::remove(preferences_->backingStoreFilename());
        Outcome outcome{false, 0, {}, std::nullopt};
        UpdateChecker::OfferAlert alert;
        if (withAlert) {
            alert = [&] {
                ++outcome.alerts;
                return choice;
            };
        }
        UpdateChecker checker(preferences_, alert,
                              [&](const std::string& url) { outcome.opened.push_back(url); });
        outcome.answer = checker.checkNewVersion();
        if (auto file = PropertyList::readDictionary(preferences_->backingStoreFilename())) {
            outcome.written = *file->at("latestVer").asInteger();
        }
        return outcome;
    }

    test::TempRoot temp_;
    test::TestHttpServer server_;
    std::shared_ptr<TavrinPreferences> preferences_;
};

TEST_F(UpdateCheckerTest, FollowsEveryBranch) {
    struct Case {
        int status;
        std::string body;
        std::int64_t latest;
        Answer choice;
        bool answer;
        int alerts;
        bool opened;
        std::optional<std::int64_t> written;
    } cases[] = {
        {200, "55000", 0, Answer::yes, false, 0, false, std::nullopt},    // equal: not newer
        {200, "56000", 0, Answer::yes, false, 0, false, 55000},           // first encounter
        {200, "56000", 55000, Answer::yes, true, 1, true, std::nullopt},  // offered, page opened
        {200, "56000", 55000, Answer::noThankYou, true, 1, false, std::nullopt},
        {200, "56000", 55000, Answer::later, true, 1, false, 56000},        // "Later" records
        {200, "56000", 56000, Answer::yes, false, 0, false, std::nullopt},  // already dealt with
        {200, "56000", 57000, Answer::yes, false, 0, false, std::nullopt},
        {200, "57000", 56000, Answer::later, true, 1, false, 57000},  // newer than recorded
        {200, "56000\n", 55000, Answer::noThankYou, true, 1, false, std::nullopt},
        {200, "not a number", 55000, Answer::yes, false, 0, false, std::nullopt},
        {200, "", 55000, Answer::yes, false, 0, false, std::nullopt},       // nothing back
        {404, "56000", 55000, Answer::yes, false, 0, false, std::nullopt},  // non-200: nothing back
        {500, "56000", 55000, Answer::yes, false, 0, false, std::nullopt},
        {200, "56000\xc3\xa9", 55000, Answer::yes, false, 0, false, std::nullopt},  // not ASCII
        {200, "56000" + std::string(2000, ' '), 55000, Answer::yes, false, 0, false,
         std::nullopt},  // > 1 KiB
    };
    for (const auto& c : cases) {
        server_.set("/version.txt", c.status, c.body);
        const auto outcome = check(c.latest, c.choice);
        const std::string label =
            std::to_string(c.status) + " '" + c.body.substr(0, 20) + "' latest " + std::to_string(c.latest);
        EXPECT_EQ(outcome.answer, c.answer) << label;
        EXPECT_EQ(outcome.alerts, c.alerts) << label;
        EXPECT_EQ(outcome.opened, c.opened ? std::vector<std::string>{"https://example.invalid/download"}
                                           : std::vector<std::string>{})
            << label;
        EXPECT_EQ(outcome.written, c.written) << label;
    }
    // An offer that cannot be shown changes nothing, but the check came as far as the offer.
    server_.set("/version.txt", 200, "56000");
    const auto unshown = check(55000, Answer::yes, /*withAlert=*/false);
    EXPECT_TRUE(unshown.answer);
    EXPECT_EQ(unshown.written, std::nullopt);
}

TEST_F(UpdateCheckerTest, SecondCheckAfterFirstEncounterOffers) {
    server_.set("/version.txt", 200, "56000");
    preferences_->setLatestVersion(0);
    int alerts = 0;
    UpdateChecker checker(preferences_, [&] { return ++alerts, Answer::noThankYou; });
    EXPECT_FALSE(checker.checkNewVersion());
    EXPECT_EQ(preferences_->latestVersion(), 55000);
    EXPECT_TRUE(checker.checkNewVersion());
    EXPECT_TRUE(checker.checkNewVersion());  // "No thank you" records nothing: offered again
    EXPECT_EQ(alerts, 2);
}

// The fetch's total time (15 s unless set) is shortened to a second here.
TEST_F(UpdateCheckerTest, ServerThatNeverAnswersEndsTheCheckWithinTheTimeout) {
    EXPECT_EQ(platform::HttpFetch::Limits{}.totalTimeout, std::chrono::seconds(15));
    server_.hang("/version.txt");
    preferences_->setLatestVersion(55000);
    int alerts = 0;
    platform::HttpFetch::Limits limits;
    limits.totalTimeout = std::chrono::seconds(1);
    UpdateChecker checker(
        preferences_, [&] { return ++alerts, Answer::yes; }, {}, limits);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(checker.checkNewVersion());
    const auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(server_.requests(), 1);
    EXPECT_GE(elapsed, std::chrono::milliseconds(950));  // the total time ended it, not the server
    EXPECT_LT(elapsed, std::chrono::seconds(10));
    EXPECT_EQ(alerts, 0);
}

TEST(UpdateCheckerNumbers, PublishedNumberReadsTheLeadingInteger) {
    struct Case {
        const char* text;
        int number;
    } cases[] = {
        {"56000", 56000}, {"56000\n", 56000},       {"  \t56000abc", 56000},   {"-12", -12}, {"abc", 0},
        {"", 0},          {"99999999999", INT_MAX}, {"-99999999999", INT_MIN}, {"+7", 7}};
    for (const auto& c : cases) {
        EXPECT_EQ(UpdateChecker::publishedNumber(c.text), c.number) << c.text;
    }
    unsetenv("TAVRIN_UPDATE_VERSION_URL");
    EXPECT_EQ(UpdateChecker::versionUrl(), UpdateChecker::kDefaultVersionUrl);
    EXPECT_TRUE(UpdateChecker::versionUrl().starts_with("https://"));
}

}  // namespace
}  // namespace tavrin
