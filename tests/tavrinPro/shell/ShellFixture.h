#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace tavrin::test {

/// Lays out a stand-in tavrinPro.app below `folder` holding
/// Contents/Library/LoginItems/TavrinProStatus.app, whose executable is the stand-in status program
/// (STANDIN_LOG names the file it reports to). Answers the tavrinPro.app path.
std::string makeStandInAppBundle(const std::string& folder);

/// Writes a bundle's Contents/Info.plist with the identifier "com.lumabrook.<name>".
void writeInfoPlist(const std::string& bundlePath, const std::string& name);

/// The lines of a text file (none when missing).
std::vector<std::string> readLines(const std::string& path);

/// This user's processes whose executable is `path`.
std::vector<pid_t> processesRunning(const std::string& path);

}  // namespace tavrin::test
