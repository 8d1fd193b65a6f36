#pragma once

#include <string>
#include <vector>

namespace tavrin::platform {

/// The desktop applications (desktop entries, through GIO) that the configuration window offers for
/// opening PDF documents.
class DesktopApplications {
public:
    struct Application {
        std::string id;           // the desktop-file id, e.g. "org.gnome.Evince.desktop"
        std::string displayName;  // the name shown to the user, e.g. "Document Viewer"
    };

    /// Every installed application that declares it opens "application/pdf", in GIO's order (the
    /// user's default first, then the other registered ones). Entries without a display name, and
    /// entries marked not to be shown in menus, are left out.
    static std::vector<Application> forPdf();

    /// Whether the file at `path` is a desktop entry describing an application that can be launched
    /// (a readable ".desktop" file of type Application that is not hidden).
    static bool isApplicationEntry(const std::string& path);

    /// The name a desktop entry's application shows to the user ("Document Viewer"), in the user's
    /// language; empty when the file is no application entry or names nothing.
    static std::string displayNameOfEntry(const std::string& path);
};

}  // namespace tavrin::platform
