#pragma once

#include <string>

namespace tavrin::platform {

/// Opening files with desktop applications (GIO: desktop entries and the default applications of
/// the user's mimeapps.list).
class Workspace {
public:
    struct OpenResult {
        bool launched = false;             // the application was started (without waiting for it)
        std::string applicationId;         // the desktop-file id of the application used, when found
        bool fellBackToPdfViewer = false;  // the name matched no application: the PDF default was used
        std::string error;                 // why nothing was launched, or the launcher's error
    };

    /// Opens the file at `path` with the application that `application` names, starting it without
    /// waiting for it:
    ///   - "preview.app": the default application for PDF;
    ///   - "mail.app": the default mail composer (the "mailto" handler) with a new message that has
    ///     the file attached ("mailto:?attach=<file URI>");
    ///   - a desktop-file id ("org.gnome.Evince.desktop") or the path of a desktop file;
    ///   - any other name ("Evince.app", "/Applications/Evince.app", "evince"): an installed
    ///     application whose desktop-file id (whole, or its last dotted part), name or executable
    ///     equals the name without its ".app" (letter case ignored);
    ///   - a name that matches none of these: the default application for PDF, reported through
    ///     `fellBackToPdfViewer`.
    static OpenResult openFileWithApplication(const std::string& path, const std::string& application);
};

}  // namespace tavrin::platform
