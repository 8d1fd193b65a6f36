#pragma once

#include <sys/types.h>

#include <string>
#include <utility>
#include <vector>

namespace tavrin::test {

/// Lays out a stand-in tavrinPro.app below `folder` holding
/// Contents/Library/LoginItems/TavrinProStatus.app, whose executable is the stand-in status program
/// (STANDIN_LOG names the file it reports to). Answers the tavrinPro.app path.
std::string makeStandInAppBundle(const std::string& folder);

/// Writes a bundle's Contents/Info.plist with the identifier "com.lumabrook.<name>".
void writeInfoPlist(const std::string& bundlePath, const std::string& name);

/// System settings (TavrinPreferences::kSystemPath) with the service switched on or off; a program
/// started over "off" settings starts no daemon and no status application.
std::string preferencesXml(bool running);

/// The configuration application's program in the build's bundle.
std::string tavrinProProgram();

/// Environment entries that start that program apart from this machine's services and from other
/// tests: no CUPS scheduler and no system bus (paths below `base` where nothing listens), the version
/// file at `versionUrl`, and a runtime folder of its own below `base`, made here (the program is one
/// instance per runtime folder, and other tests start it at the same time).
std::vector<std::pair<std::string, std::string>> isolatedProgramEnvironment(const std::string& base,
                                                                            const std::string& versionUrl);

/// The lines of a text file (none when missing).
std::vector<std::string> readLines(const std::string& path);

/// This user's processes whose executable is `path`.
std::vector<pid_t> processesRunning(const std::string& path);

}  // namespace tavrin::test
