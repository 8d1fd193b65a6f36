#pragma once

#include <cstddef>
#include <string>

namespace tavrin::test {

/// What a test keeps for one of our programs that it starts as a child process: a fresh temporary
/// folder (/tmp/<prefix>-XXXXXX) holding "root" and "home", made here for the program's TAVRIN_ROOT
/// and HOME and removed with this object, and the file in it that the program's output (its log) goes
/// to. Unlike TempRoot it leaves this process's environment alone. The program runners derive from it
/// and stop their program in their own destructor, before the folder goes.
class ProgramUnderTest {
public:
    ProgramUnderTest(const std::string& prefix, const std::string& logName);
    ~ProgramUnderTest();
    ProgramUnderTest(const ProgramUnderTest&) = delete;
    ProgramUnderTest& operator=(const ProgramUnderTest&) = delete;

    const std::string& base() const { return base_; }
    const std::string& root() const { return root_; }
    const std::string& home() const { return home_; }
    std::string settingsFolder() const { return root_ + "/Library/Application Support/tavrinPro"; }
    std::string preferencesPath() const { return settingsFolder() + "/preferences.plist"; }
    std::string printersPath() const { return settingsFolder() + "/printers.plist"; }
    std::string userPreferencesPath() const {
        return home_ + "/Library/Preferences/com.lumabrook.tavrinUserPreferences.plist";
    }

    const std::string& logPath() const { return logPath_; }
    /// The log as written so far (empty before the program wrote to it).
    std::string log() const;
    /// How often `text` stands in the log (occurrences that do not overlap).
    size_t countInLog(const std::string& text) const;
    /// Waits until the log holds `text` at least `occurrences` times; answers whether it does.
    bool waitForLog(const std::string& text, int timeoutMs = 20000, size_t occurrences = 1) const;

private:
    std::string base_;
    std::string root_;
    std::string home_;
    std::string logPath_;
};

}  // namespace tavrin::test
