#include "tests/ProStatusBar/StatusProcess.h"

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace tavrin::test {

namespace {
// Every test copies the built bundle from here rather than running it in place.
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

StatusProcess::StatusProcess(bool insideApplication) : ProgramUnderTest("tavrin-status", "status.log") {
    fs::create_directories(settingsFolder());
    fs::create_directories(fs::path(userPreferencesPath()).parent_path());
    if (insideApplication) {
        applicationBundle_ = base() + "/Applications/tavrinPro.app";
        fs::create_directories(applicationBundle_ + "/Contents/Library/LoginItems");
        bundle_ = applicationBundle_ + "/Contents/Library/LoginItems/TavrinProStatus.app";
        // The configuration application's stand-in: records its process id and ends.
        const std::string executable = applicationBundle_ + "/Contents/tavrinPro";
        // The script appends its own process id ($$), so each launch adds one line and a test can
        // count how often the application was started.
        std::ofstream(executable) << "#!/bin/sh\necho $$ >> '" << launchedPath() << "'\n";
        fs::permissions(executable, fs::perms(0755));
    } else {
        fs::create_directories(base() + "/Applications");
        bundle_ = base() + "/Applications/TavrinProStatus.app";
    }
    fs::copy(kDeliveredBundle, bundle_, fs::copy_options::recursive);
}

StatusProcess::~StatusProcess() {
    process_.stop(std::chrono::seconds(3));
}

bool StatusProcess::start(const std::vector<std::pair<std::string, std::string>>& env) {
    platform::ChildProcess::Setup setup{
        .environment = {{"TAVRIN_ROOT", root()}, {"HOME", home()}, {"QT_QPA_PLATFORM", "offscreen"}},
        .input = "/dev/null",
        .output = logPath(),
        .appendOutput = true,
        .errorToOutput = true};
    // Extra variables are appended after the three defaults.
    setup.environment.insert(setup.environment.end(), env.begin(), env.end());
    return process_.start({bundle_ + "/Contents/TavrinProStatus"}, setup);
}

bool StatusProcess::itemShownByLog() const {
    const std::string all = log();
    const auto enabling = all.rfind("Enabling status menu");
    const auto disabling = all.rfind("Disabling status menu");
    // The later of the two lines wins: "Enabling" followed by "Disabling" gives false, "Enabling"
    // alone gives true, and neither gives false.
    return enabling != std::string::npos && (disabling == std::string::npos || enabling > disabling);
}

std::optional<int> StatusProcess::waitForExit(int timeoutMs) {
    return process_.waitFor(std::chrono::milliseconds(timeoutMs));
}

void StatusProcess::terminate() const {
    // A pid of zero would make kill signal the whole process group, so nothing is sent before a
    // start.
    if (process_.pid() > 0) {
        kill(process_.pid(), SIGTERM);
    }
}

}  // namespace tavrin::test
