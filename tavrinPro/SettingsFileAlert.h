#pragma once

#include <string>

class QWidget;

namespace tavrin {

/// What the configuration application tells the user about its settings files: a file that is present
/// but cannot be read (and is therefore never written over), with the offer to start afresh, and a
/// write that failed. Each names the file and the reason.
class SettingsFileAlert {
public:
    static constexpr const char* kStartAfresh = "Start Afresh";
    static constexpr const char* kKeepFile = "Keep the File";

    /// Asks, application-modal on `window`, whether to move the unreadable file aside and start afresh.
    /// Returns when answered: true for "Start Afresh"; "Keep the File" (the default, also Escape) false.
    static bool offerFreshStart(QWidget* window, const std::string& path, const std::string& problem);

    /// Tells that a write of the file failed and the window shows what is on disk: a sheet on `window`
    /// with one "Ok" button. Returns at once.
    static void showFailedWrite(QWidget* window, const std::string& path, const std::string& problem);

    /// Tells that the unreadable file could not be moved aside. Returns at once.
    static void showFailedMove(QWidget* window, const std::string& path, const std::string& problem);
};

}  // namespace tavrin
