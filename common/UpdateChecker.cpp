/*
 * Compares the version number published on the web with this build's and decides whether to offer
 * the download. checkNewVersion runs three steps in order: logCheckStart; fetchVersionFile, which
 * only fetches and vets the text; and checkFetchedVersion. That last step reads and writes
 * latestVersion in the shared preferences and calls the alert and URL opener handed to the
 * constructor.
 */
#include "common/UpdateChecker.h"

#include <climits>
#include <cstdlib>

#include "common/Log.h"
#include "common/TavrinPreferences.h"
#include "platform/net/HttpFetch.h"

namespace tavrin {

namespace {

std::string fromEnvironment(const char* name, const char* fallback) {
    const char* value = std::getenv(name);
    // An unset variable and an empty one both give the fallback.
    return value && *value ? value : fallback;
}

// The check's lines keep the operation they were always logged under, whichever step writes them.
constexpr const char* kCheckOperation = "checkNewVersion";

bool isAscii(const std::string& text) {
    for (unsigned char c : text) {
        if (c > 0x7F) {
            return false;
        }
    }
    return true;
}

}  // namespace

UpdateChecker::UpdateChecker(std::shared_ptr<TavrinPreferences> preferences, OfferAlert alert,
                             UrlOpener openUrl, platform::HttpFetch::Limits fetchLimits)
    : preferences_(std::move(preferences)),
      alert_(std::move(alert)),
      openUrl_(std::move(openUrl)),
      fetchLimits_(fetchLimits) {}

std::string UpdateChecker::versionUrl() {
    return fromEnvironment("TAVRIN_UPDATE_VERSION_URL", kDefaultVersionUrl);
}

std::string UpdateChecker::downloadUrl() {
    return fromEnvironment("TAVRIN_UPDATE_DOWNLOAD_URL", kDefaultDownloadUrl);
}

int UpdateChecker::publishedNumber(const std::string& text) {
    std::size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' || text[i] == '\r')) {
        ++i;
    }
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) {
        negative = text[i] == '-';
        ++i;
    }
    long long value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        value = value * 10 + (text[i] - '0');
        // Accumulation stops at INT_MAX + 1 so the long long cannot overflow, and a minus sign can
        // still reach INT_MIN. So "  42abc" gives 42, "99999999999" gives INT_MAX, "-99999999999"
        // gives INT_MIN, "-" or "abc" gives 0, and "5.5.0" gives 5.
        if (value > static_cast<long long>(INT_MAX) + 1) {
            value = static_cast<long long>(INT_MAX) + 1;
        }
    }
    value = negative ? -value : value;
    if (value > INT_MAX) {
        return INT_MAX;
    }
    return static_cast<int>(value < INT_MIN ? INT_MIN : value);
}

bool UpdateChecker::checkNewVersion() {
    logCheckStart();
    return checkFetchedVersion(fetchVersionFile());
}

void UpdateChecker::logCheckStart() {
    TLOG_INFO_IN(kCheckOperation, "Checking for new version");
    TLOG_INFO_IN(kCheckOperation, "Got this version from application: {}.", kLocalVersion);
}

UpdateChecker::Fetched UpdateChecker::fetchVersionFile() const {
    Fetched result;
    result.text = platform::HttpFetch::get(versionUrl(), fetchLimits_, &result.error).value_or("");
    // Any byte above 0x7F voids the whole answer. An empty answer that came without an error gets
    // its own reason, so error is set whenever text ends up empty.
    if (!isAscii(result.text)) {
        result.text.clear();
        result.error = "the answer is not a version number";
    } else if (result.text.empty() && result.error.empty()) {
        result.error = "the answer was empty";
    }
    return result;
}

bool UpdateChecker::checkFetchedVersion(const Fetched& result) {
    const std::string local = kLocalVersion;
    const std::string& fetched = result.text;
    if (fetched.empty()) {
        TLOG_INFO_IN(kCheckOperation, "We got nothing back, let's skip");
        return false;
    }

    TCONSOLE("URL: {}  LOCAL: {}", fetched, local);
    TLOG_INFO_IN(kCheckOperation, "Got this from update url {}.", fetched);
    // "less then" is the line as operators know it: keep the spelling.
    TLOG_INFO_IN(kCheckOperation, "Check if daemon version is less then version on the web");
    const int published = publishedNumber(fetched);
    const int localNumber = publishedNumber(local);
    // An equal or older published number ends the check here, and so does an unparsable one, which
    // reads as 0.
    if (published <= localNumber) {
        TLOG_INFO_IN(kCheckOperation, "Version on the web is not greater.");
        return false;
    }

    TLOG_INFO_IN(kCheckOperation, "Version on the web is greater than daemon.");
    TLOG_INFO_IN(kCheckOperation, "Check if latestVer is equal to 0");
    // The first time a newer version is seen with nothing recorded, the local number is stored and
    // no offer is made. For example, with local 55000, web 55100 and latest 0, latest becomes
    // 55000 and the check answers false; the next check finds 55000 < 55100 and offers.
    if (preferences_->latestVersion() == 0) {
        TLOG_INFO_IN(kCheckOperation, "Yes it is... Initialise latestVer to current version");
        preferences_->setLatestVersion(localNumber);
        preferences_->writePreferences();
        return false;
    }
    TLOG_INFO_IN(kCheckOperation,
                 "No it is not... let's check if value of key latestVer is smaller than web version");
    // A version recorded by "Later" holds offers back until a higher number is published: after
    // Later on 55100, 55100 stays quiet and 55200 is offered.
    if (preferences_->latestVersion() >= published) {
        TLOG_INFO_IN(kCheckOperation, "No it is not... leave the user alone");
        return false;
    }

    TLOG_INFO_IN(kCheckOperation, "Yes it is... Show diDlog and get decision");
    const Answer answer = alert_ ? alert_() : Answer::notShown;
    switch (answer) {
        // Only "Later" records anything. "Yes" opens the download page, and "No thank you" or an
        // unshown offer leave latestVersion as it was, so the same version is offered again at the
        // next check.
        case Answer::yes:
            if (openUrl_) {
                openUrl_(downloadUrl());
            }
            break;
        case Answer::later:
            preferences_->setLatestVersion(published);
            preferences_->writePreferences();
            break;
        case Answer::noThankYou:
        case Answer::notShown:
            break;
    }
    return true;
}

}  // namespace tavrin
