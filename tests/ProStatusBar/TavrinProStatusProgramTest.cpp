// The status-bar program run from a copy of its bundle, under a temporary root and home, on the
// offscreen platform: the files it creates, how the settings files drive its item, and its ends.
#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "tests/ProStatusBar/StatusProcess.h"
#include "tests/support/Wait.h"

namespace fs = std::filesystem;

namespace tavrin::test {
namespace {

// The item's state as the log tells it once the latest state line after the nth `marker` is written.
std::optional<bool> shownAfter(const StatusProcess& status, const std::string& marker, size_t nth) {
    // Works on one snapshot of the log, so the marker search and the state-line search see the
    // same text.
    const std::string log = status.log();
    size_t at = std::string::npos;
    // Each search starts one past the previous hit; with nth 2 this finds the second read of a
    // file. Fewer than nth occurrences give nullopt.
    for (size_t i = 0, from = 0; i < nth; ++i, from = at + 1) {
        at = log.find(marker, from);
        if (at == std::string::npos) {
            return std::nullopt;
        }
    }
    // rfind takes the last enabling and last disabling lines anywhere in the log, whichever read
    // caused them.
    const auto enabling = log.rfind("Enabling status menu");
    const auto disabling = log.rfind("Disabling status menu");
    // An absent line counts as position 0, so a single kind of line still wins the comparison.
    const auto latest = std::max(enabling == std::string::npos ? 0 : enabling,
                                 disabling == std::string::npos ? 0 : disabling);
    // The latest state line comes before the nth read, so the program has not yet answered that
    // read: no state to report.
    if (latest < at) {
        return std::nullopt;
    }
    // True only when the latest state line is an enabling one.
    return latest == enabling;
}

bool waitForState(const StatusProcess& status, const std::string& marker, size_t nth, bool shown) {
    // A nullopt never equals `shown`, so polling goes on until the answer after that read is known
    // and matches.
    return waitUntil([&] { return shownAfter(status, marker, nth) == shown; });
}

// Preference bodies and the log lines that mark each file being read; counting a read line tells
// which write the program has seen.
const std::string kRunningOff = "<key>running</key><false/>";
const std::string kRunningOn = "<key>running</key><true/>";
const std::string kPreferencesRead = "preferences file (preferences) was updated";
const std::string kUserPreferencesRead = "preferences file (com.lumabrook.tavrinUserPreferences) was updated";
const std::string kPrintersRead = "printer file (printers) was updated";

TEST(TavrinProStatusProgram, CreatesMissingFilesEmptyFollowsTheSettingsAndEndsOnSigterm) {
    StatusProcess status;
    ASSERT_TRUE(status.start());
    // Waiting for the bundle-monitoring line makes sure startup has already created the settings
    // files checked next.
    ASSERT_TRUE(status.waitForLog("Monitoring changes to app's path: " + status.applicationBundle()))
        << status.log();
    for (const std::string& file :
         {status.preferencesPath(), status.userPreferencesPath(), status.printersPath()}) {
        ASSERT_TRUE(fs::exists(file)) << file;
        EXPECT_EQ(fs::file_size(file), 0u) << file;
    }
    EXPECT_TRUE(waitUntil([&] { return status.itemShownByLog(); })) << "empty files read as on, shown";

    writePlist(status.preferencesPath(), kRunningOff);
    // The first preferences read, with the service off, hides the item.
    EXPECT_TRUE(waitForState(status, kPreferencesRead, 1, false)) << status.log();

    writePlist(status.printersPath(),
               "<key>Office</key><dict><key>NAME</key><string>Office</string><key>SHARING</key><string>YES</"
               "string></dict>");
    EXPECT_TRUE(status.waitForLog("Adding printer 'Office' into list at startup")) << status.log();
    // The catalogue read still ends in a disabling line, since the service stays off.
    EXPECT_TRUE(waitForState(status, kPrintersRead, 1, false)) << "the catalogue does not show the item";

    writePlist(status.preferencesPath(), kRunningOn);
    // The preferences file is read a second time here, hence nth 2; the service on shows the item
    // again.
    EXPECT_TRUE(waitForState(status, kPreferencesRead, 2, true)) << status.log();

    writePlist(status.userPreferencesPath(), "<key>statusBarEnabled</key><false/>");
    // The item setting off hides it even with the service on.
    EXPECT_TRUE(waitForState(status, kUserPreferencesRead, 1, false)) << status.log();

    status.terminate();
    // SIGTERM must end the program with status 0.
    EXPECT_EQ(status.waitForExit(), 0) << status.log();
}

// A catalogue of 100,000 shared printers keeps the program busy a few seconds; SIGTERM meanwhile ends
// it at once, with status 0.
TEST(TavrinProStatusProgram, SigtermEndsItWhileItListsALargeCatalogue) {
    StatusProcess status;
    std::string catalogue;
    for (int i = 0; i < 100000; ++i) {
        // Zero-padded names such as "Printer 000042" keep every name distinct and make "Printer
        // 000000" the first one listed.
        const std::string name = fmt::format("Printer {:06}", i);
        catalogue += "<key>" + name + "</key><dict><key>NAME</key><string>" + name +
                     "</string><key>SHARING</key><string>YES</string></dict>\n";
    }
    // All three files are written before start, so the catalogue is read at startup.
    writePlist(status.printersPath(), catalogue);
    writePlist(status.preferencesPath(), kRunningOn);
    writePlist(status.userPreferencesPath(), "<key>statusBarEnabled</key><true/>");
    ASSERT_TRUE(status.start());
    // Up to 60 s for the first printer line; SIGTERM then arrives while the other 99,999 are still
    // being listed.
    ASSERT_TRUE(status.waitForLog("Adding printer 'Printer 000000' into list at startup", 60000));
    status.terminate();
    EXPECT_EQ(status.waitForExit(), 0) << "SIGTERM unanswered while listing";
}

// Every kind of change of either bundle folder ends the program with status 0.
TEST(TavrinProStatusProgram, AnyChangeOfEitherBundleFolderEndsItWithStatusZero) {
    // Each entry pairs a label with one change made to a running program's bundle folders.
    const std::vector<std::pair<std::string, std::function<void(const StatusProcess&)>>> changes{
        {"its own bundle touched (access and modification times)",
         [](const StatusProcess& s) { utimensat(AT_FDCWD, s.bundle().c_str(), nullptr, 0); }},
        {"permissions of the application bundle changed",
         [](const StatusProcess& s) { fs::permissions(s.applicationBundle(), fs::perms(0700)); }},
        {"an entry added to its own bundle",
         [](const StatusProcess& s) { std::ofstream(s.bundle() + "/new"); }},
        {"an entry removed from the application bundle",
         [](const StatusProcess& s) { fs::remove(s.applicationBundle() + "/extra"); }},
        {"the application bundle renamed",
         [](const StatusProcess& s) {
             fs::rename(s.applicationBundle(), s.base() + "/Applications/tavrinPro-old.app");
         }},
        {"the application bundle deleted",
         [](const StatusProcess& s) { fs::remove_all(s.applicationBundle()); }},
    };
    for (const auto& [what, change] : changes) {
        SCOPED_TRACE(what);
        // Each change gets a fresh process and bundle copy, since some changes delete or rename
        // the bundle.
        StatusProcess status;
        // The "extra" entry exists beforehand so that the removal case has something to remove.
        std::ofstream(status.applicationBundle() + "/extra").close();
        ASSERT_TRUE(status.start());
        ASSERT_TRUE(status.waitForLog("Monitoring changes to app's path: " + status.applicationBundle()))
            << status.log();
        change(status);
        EXPECT_EQ(status.waitForExit(), 0) << status.log();
        // After the exit, the log must give the moved-bundle reason, within 5 s.
        EXPECT_TRUE(status.waitForLog("Exiting app due to app being moved", 5000)) << status.log();
    }
}

}  // namespace
}  // namespace tavrin::test
