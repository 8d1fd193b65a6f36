#pragma once

#include <string>

namespace tavrin::platform {

/// Opening files with desktop applications (GIO: desktop entries and the default applications of
/// the user's mimeapps.list).
class Workspace {
public:
    struct OpenResult {
        bool launched = false;           // the application was started (without waiting for it)
        std::string applicationId;       // the desktop-file id of the application used, when found
        bool noSuchApplication = false;  // openFileWithApplication: the name matched no application
        std::string error;               // why nothing was launched, or the launcher's error
    };

    /// Opens the file at `path` with the user's default application for `contentType` (such as
    /// "application/pdf"), starting it without waiting for it.
    static OpenResult openFileWithDefaultApplication(const std::string& path, const std::string& contentType);

    /// Starts the default mail composer (the "mailto" handler) with a new message that has the file at
    /// `path` attached ("mailto:?attach=<file URI>").
    static OpenResult composeMailWithAttachment(const std::string& path);

    /// Opens the file at `path` with the application that `application` names, starting it without
    /// waiting for it: a desktop-file id ("org.gnome.Evince.desktop"), the absolute path of a desktop
    /// file, or a name ("Evince", "evince", "/usr/bin/evince") that an installed application's
    /// desktop-file id (whole, or its last dotted part), name or executable equals, compared by the
    /// last path component, letter case ignored. Nothing is launched, and `noSuchApplication` is set,
    /// when no application matches.
    static OpenResult openFileWithApplication(const std::string& path, const std::string& application);

    /// Opens `url` with the user's default handler of its scheme, as GIO resolves it ("mailto:" the mail
    /// composer, "https:" the web browser), without waiting for it. Answers whether a handler was
    /// started; `error` receives why not.
    static bool openUrl(const std::string& url, std::string* error = nullptr);
};

}  // namespace tavrin::platform
