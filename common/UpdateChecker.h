#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/net/HttpFetch.h"

namespace tavrin {

class TavrinPreferences;

/// The update check: asks the maker's web server for the number of the latest published version,
/// compares it with this build's and, when a newer one exists, offers it to the user. The version last
/// dealt with is kept as `latestVersion` of the product settings. Keeps nothing between checks;
/// checkNewVersion runs entirely on the calling thread (the fetch is bounded: see platform::HttpFetch).
///
/// The alert and the browser belong to the application, so they are handed in: without an alert the
/// offer counts as not shown.
class UpdateChecker {
public:
    enum class Answer { yes, noThankYou, later, notShown };
    /// Shows the modal offer (kOfferTitle, kOfferMessage, buttons kYes (default), kNoThankYou, kLater)
    /// and answers the button chosen.
    using OfferAlert = std::function<Answer()>;
    /// Opens a web page in the user's browser.
    using UrlOpener = std::function<void(const std::string& url)>;

    /// This build's version number, in the scheme of the version file (5.5.0 is 55000).
    static constexpr const char* kLocalVersion = "55000";
    static constexpr const char* kOfferTitle = "New Version Available!";
    static constexpr const char* kOfferMessage =
        "A new version of tavrin is available!\n\nWould you like to download it?";
    static constexpr const char* kYes = "Yes";
    static constexpr const char* kNoThankYou = "No thank you";
    static constexpr const char* kLater = "Later";

    /// The maker's addresses, each overridable by an environment variable (tests, packagers):
    /// TAVRIN_UPDATE_VERSION_URL for the version file, TAVRIN_UPDATE_DOWNLOAD_URL for the download page.
    static constexpr const char* kDefaultVersionUrl = "https://www.lumabrook.com/tavrinpro/version.txt";
    static constexpr const char* kDefaultDownloadUrl = "https://www.lumabrook.com/tavrinpro/download";
    static std::string versionUrl();
    static std::string downloadUrl();

    /// `preferences` keep the version dealt with: the program's product settings (never null).
    /// `fetchLimits` bound the fetch of the version file; the defaults suit the programs (tests shorten
    /// them).
    explicit UpdateChecker(std::shared_ptr<TavrinPreferences> preferences, OfferAlert alert = {},
                           UrlOpener openUrl = {}, platform::HttpFetch::Limits fetchLimits = {});

    /// Runs the check. Answers true when it came as far as the offer (whatever the answer), false in
    /// every other case: nothing fetched, not newer, or already dealt with. May write the product
    /// settings to record a version.
    bool checkNewVersion();

    /// The same check in three steps, so that an application can fetch away from its main thread:
    /// logCheckStart() and checkFetchedVersion() on the thread of the settings and the alert, and
    /// fetchVersionFile(), which touches nothing shared and logs nothing, on any thread in between.
    struct Fetched {
        std::string text;   // the version file's text; empty when nothing usable came
        std::string error;  // why nothing came (readable), when the text is empty
    };
    static void logCheckStart();
    Fetched fetchVersionFile() const;
    bool checkFetchedVersion(const Fetched& fetched);

    /// The number a fetched text stands for: its leading decimal integer after blanks, clamped to 32
    /// bits; 0 when there is none.
    static int publishedNumber(const std::string& text);

private:
    std::shared_ptr<TavrinPreferences> preferences_;
    OfferAlert alert_;
    UrlOpener openUrl_;
    platform::HttpFetch::Limits fetchLimits_;
};

}  // namespace tavrin
