#include "tests/ProStatusBar/StatusProcess.h"

#include <signal.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "tests/support/Wait.h"

namespace fs = std::filesystem;

namespace tavrin::test {

namespace {
const std::string kDeliveredBundle =
    std::string(TAVRIN_BUNDLE_DIR) + "/tavrinPro.app/Contents/Library/LoginItems/TavrinProStatus.app";
}

void writePlist(const std::string& path, const std::string& dictionaryBody) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
           "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
           "<plist version=\"1.0\"><dict>"
        << dictionaryBody << "</dict></plist>\n";
}

StatusProcess::StatusProcess(bool insideApplication) {
    char pattern[] = "/tmp/tavrin-status-XXXXXX";
    base_ = mkdtemp(pattern);
    root_ = base_ + "/root";
    home_ = base_ + "/home";
    fs::create_directories(settingsFolder());
    fs::create_directories(home_);
    logPath_ = base_ + "/status.log";
    if (insideApplication) {
        applicationBundle_ = base_ + "/Applications/tavrinPro.app";
        fs::create_directories(applicationBundle_ + "/Contents/Library/LoginItems");
        bundle_ = applicationBundle_ + "/Contents/Library/LoginItems/TavrinProStatus.app";
        // The configuration application's stand-in: records its process id and ends.
        const std::string executable = applicationBundle_ + "/Contents/tavrinPro";
        std::ofstream(executable) << "#!/bin/sh\necho $$ >> '" << launchedPath() << "'\n";
        fs::permissions(executable, fs::perms(0755));
    } else {
        fs::create_directories(base_ + "/Applications");
        bundle_ = base_ + "/Applications/TavrinProStatus.app";
    }
    fs::copy(kDeliveredBundle, bundle_, fs::copy_options::recursive);
}

StatusProcess::~StatusProcess() {
    process_.stop(std::chrono::seconds(3));
    std::error_code ignored;
    fs::remove_all(base_, ignored);
}

bool StatusProcess::start(const std::vector<std::pair<std::string, std::string>>& env) {
    platform::ChildProcess::Setup setup{
        .environment = {{"TAVRIN_ROOT", root_}, {"HOME", home_}, {"QT_QPA_PLATFORM", "offscreen"}},
        .input = "/dev/null",
        .output = logPath_,
        .appendOutput = true,
        .errorToOutput = true};
    setup.environment.insert(setup.environment.end(), env.begin(), env.end());
    return process_.start({bundle_ + "/Contents/TavrinProStatus"}, setup);
}

std::string StatusProcess::log() const {
    std::ifstream in(logPath_);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

size_t StatusProcess::countInLog(const std::string& text) const {
    const std::string all = log();
    size_t count = 0;
    for (size_t at = all.find(text); at != std::string::npos; at = all.find(text, at + text.size())) {
        ++count;
    }
    return count;
}

bool StatusProcess::waitForLog(const std::string& text, int timeoutMs, size_t occurrences) const {
    return waitUntil([&] { return countInLog(text) >= occurrences; }, timeoutMs);
}

bool StatusProcess::itemShownByLog() const {
    const std::string all = log();
    const auto enabling = all.rfind("Enabling status menu");
    const auto disabling = all.rfind("Disabling status menu");
    return enabling != std::string::npos && (disabling == std::string::npos || enabling > disabling);
}

std::optional<int> StatusProcess::waitForExit(int timeoutMs) {
    return process_.waitFor(std::chrono::milliseconds(timeoutMs));
}

void StatusProcess::terminate() const {
    if (process_.pid() > 0) {
        kill(process_.pid(), SIGTERM);
    }
}

}  // namespace tavrin::test
