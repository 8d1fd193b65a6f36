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
    return value && *value ? value : fallback;
}

bool isAscii(const std::string& text) {
    for (unsigned char c : text) {
        if (c > 0x7F) {
            return false;
        }
    }
    return true;
}

}  // namespace

UpdateChecker::UpdateChecker(OfferAlert alert, UrlOpener openUrl, platform::HttpFetch::Limits fetchLimits)
    : alert_(std::move(alert)), openUrl_(std::move(openUrl)), fetchLimits_(fetchLimits) {}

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
    TLOG_INFO("Checking for new version");
    const std::string local = kLocalVersion;
    TLOG_INFO("Got this version from application: {}.", local);

    std::string fetched = platform::HttpFetch::get(versionUrl(), fetchLimits_).value_or("");
    if (!isAscii(fetched)) {
        fetched.clear();
    }
    if (fetched.empty()) {
        TLOG_INFO("We got nothing back, let's skip");
        return false;
    }

    TCONSOLE("URL: {}  LOCAL: {}", fetched, local);
    TLOG_INFO("Got this from update url {}.", fetched);
    TLOG_INFO("Check if daemon version is less then version on the web");
    const int published = publishedNumber(fetched);
    const int localNumber = publishedNumber(local);
    if (published <= localNumber) {
        TLOG_INFO("Version on the web is not greater.");
        return false;
    }

    TLOG_INFO("Version on the web is greater than daemon.");
    auto preferences = TavrinPreferences::sharedInstance();
    TLOG_INFO("Check if latestVer is equal to 0");
    if (preferences->latestVersion() == 0) {
        TLOG_INFO("Yes it is... Initialise latestVer to current version");
        preferences->setLatestVersion(localNumber);
        preferences->writePreferences();
        return false;
    }
    TLOG_INFO("No it is not... let's check if value of key latestVer is smaller than web version");
    if (preferences->latestVersion() >= published) {
        TLOG_INFO("No it is not... leave the user alone");
        return false;
    }

    TLOG_INFO("Yes it is... Show diDlog and get decision");
    const Answer answer = alert_ ? alert_() : Answer::notShown;
    switch (answer) {
        case Answer::yes:
            if (openUrl_) {
                openUrl_(downloadUrl());
            }
            break;
        case Answer::later:
            preferences->setLatestVersion(published);
            preferences->writePreferences();
            break;
        case Answer::noThankYou:
        case Answer::notShown:
            break;
    }
    return true;
}

}  // namespace tavrin
