#include "tests/tavrinPro/shell/ShellFixture.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace tavrin::test {

void writeInfoPlist(const std::string& bundlePath, const std::string& name) {
    fs::create_directories(bundlePath + "/Contents");
    std::ofstream(bundlePath + "/Contents/Info.plist")
        << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
           "<key>CFBundleIdentifier</key><string>com.lumabrook."
        << name << "</string><key>CFBundleVersion</key><string>5.5.0</string></dict></plist>\n";
}

std::string makeStandInAppBundle(const std::string& folder) {
    std::string app = folder + "/tavrinPro.app";
    writeInfoPlist(app, "tavrinPro");
    const std::string status = app + "/Contents/Library/LoginItems/TavrinProStatus.app";
    writeInfoPlist(status, "TavrinProStatus");
    // Copied over any earlier copy, so a bundle can be laid out again in the same folder.
    fs::copy_file(STANDIN_STATUS_PROGRAM, status + "/Contents/TavrinProStatus",
                  fs::copy_options::overwrite_existing);
    return app;
}

std::string preferencesXml(bool running) {
    return std::string("<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>running</key>") +
           (running ? "<true/>" : "<false/>") + "</dict></plist>";
}

std::string tavrinProProgram() {
    return std::string(TAVRIN_BUNDLE_DIR) + "/tavrinPro.app/Contents/tavrinPro";
}

std::vector<std::pair<std::string, std::string>> isolatedProgramEnvironment(const std::string& base,
                                                                            const std::string& versionUrl) {
    const std::string runtime = base + "/runtime";
    fs::create_directories(runtime);
    // The runtime folder is left owner-only, mode 0700.
    fs::permissions(runtime, fs::perms::owner_all);
    return {{"CUPS_SERVER", base + "/no-cups.sock"},
            {"CUPS_SERVERROOT", base + "/cups"},
            {"DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + base + "/no-bus"},
            {"TAVRIN_UPDATE_VERSION_URL", versionUrl},
            {"XDG_RUNTIME_DIR", runtime}};
}

std::vector<std::string> readLines(const std::string& path) {
    std::vector<std::string> lines;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

std::vector<pid_t> processesRunning(const std::string& path) {
    std::vector<pid_t> found;
    std::error_code error;
    const auto target = fs::weakly_canonical(path, error);
    // The error-code overloads keep a failing /proc read from throwing. Iteration simply ends at
    // the first iterator error.
    for (fs::directory_iterator it("/proc", error), end; !error && it != end; it.increment(error)) {
        std::error_code linkError;
        const auto exe = fs::read_symlink(it->path() / "exe", linkError);
        // Entries whose exe link cannot be read, such as other users' processes without the needed
        // privilege, set linkError and are skipped. The rest are compared with the canonical
        // target.
        if (!linkError && exe == target) {
            found.push_back(static_cast<pid_t>(std::stol(it->path().filename().string())));
        }
    }
    return found;
}

}  // namespace tavrin::test
