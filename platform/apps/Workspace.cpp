/*
 * Opens files and URLs with desktop applications through GIO, and reports in OpenResult which
 * application was used and why nothing started. An application is found in one of several ways:
 * the default handler for a content type or a URI scheme, a desktop file given by path or id, or a
 * name search over every installed application. launchFile and composeMail do the launching and
 * fill in `launched` and `error`. GIO objects are held in AppInfo, which drops its reference when
 * it goes out of scope.
 */
#include "platform/apps/Workspace.h"

#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>

#include <algorithm>
#include <cctype>
#include <memory>

namespace tavrin::platform {

namespace {

struct GObjectUnref {
    // Tolerating null lets an empty AppInfo be reset or destroyed without a check.
    void operator()(gpointer object) const {
        if (object != nullptr) {
            g_object_unref(object);
        }
    }
};
using AppInfo = std::unique_ptr<GAppInfo, GObjectUnref>;

std::string lower(std::string text) {
    // Each char goes through unsigned char because tolower is undefined for negative values other
    // than EOF.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

bool endsWith(const std::string& text, const std::string& suffix) {
    return text.size() >= suffix.size() &&
           text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

std::string baseName(const std::string& path) {
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// An installed application whose id, name or executable is `name` (lower case).
AppInfo findByName(const std::string& name) {
    GList* all = g_app_info_get_all();
    AppInfo found;
    // Stops at the first match in GIO's order, so when two applications match, the one listed
    // earlier wins.
    for (GList* item = all; item != nullptr && !found; item = item->next) {
        GAppInfo* info = G_APP_INFO(item->data);
        const char* idText = g_app_info_get_id(info);
        std::string id = lower(idText ? idText : "");
        if (endsWith(id, ".desktop")) {
            // ".desktop" has eight characters. For example, "org.gnome.Evince.desktop" becomes
            // "org.gnome.evince" after lower-casing.
            id.resize(id.size() - 8);
        }
        // With no dot, npos + 1 wraps to 0 and the whole id is used. "org.gnome.evince" gives
        // "evince".
        const std::string lastPart = id.substr(id.find_last_of('.') + 1);
        const char* displayName = g_app_info_get_name(info);
        const char* executable = g_app_info_get_executable(info);
        if (id == name || lastPart == name || (displayName && lower(displayName) == name) ||
            (executable && lower(baseName(executable)) == name)) {
            found.reset(G_APP_INFO(g_object_ref(info)));
        }
    }
    g_list_free_full(all, g_object_unref);
    return found;
}

std::string idOf(GAppInfo* info) {
    const char* id = g_app_info_get_id(info);
    return id ? id : "";
}

void launchFile(GAppInfo* info, const std::string& path, Workspace::OpenResult& result) {
    GFile* file = g_file_new_for_path(path.c_str());
    // The list owns the GFile, and g_list_free_full releases it.
    GList* files = g_list_append(nullptr, file);
    GError* error = nullptr;
    // `launched` follows the return value, while any GError message is copied into `error` before
    // the GError is freed.
    result.launched = g_app_info_launch(info, files, nullptr, &error);
    if (error != nullptr) {
        result.error = error->message;
        g_error_free(error);
    }
    g_list_free_full(files, g_object_unref);
}

void composeMail(const std::string& path, Workspace::OpenResult& result) {
    AppInfo mailer(g_app_info_get_default_for_uri_scheme("mailto"));
    if (!mailer) {
        result.error = "no default mail composer";
        return;
    }
    // The composer's id is recorded even when building the URI fails afterwards.
    result.applicationId = idOf(mailer.get());
    char* fileUri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
    if (fileUri == nullptr) {
        result.error = "the file has no URI";
        return;
    }
    // Every character except unreserved ones, ':' and '/' is percent-encoded, so the file URI
    // cannot end the attach value or add further query parameters.
    char* escaped = g_uri_escape_string(fileUri, ":/", TRUE);
    const std::string mailto = std::string("mailto:?attach=") + escaped;
    g_free(escaped);
    g_free(fileUri);
    // The list only borrows the string owned by `mailto`, so g_list_free, not g_list_free_full,
    // releases it.
    GList* uris = g_list_append(nullptr, const_cast<char*>(mailto.c_str()));
    GError* error = nullptr;
    result.launched = g_app_info_launch_uris(mailer.get(), uris, nullptr, &error);
    if (error != nullptr) {
        result.error = error->message;
        g_error_free(error);
    }
    g_list_free(uris);
}

}  // namespace

Workspace::OpenResult Workspace::openFileWithDefaultApplication(const std::string& path,
                                                                const std::string& contentType) {
    OpenResult result;
    // FALSE means the application need not accept URIs, so handlers that take only local paths
    // qualify.
    const AppInfo app(g_app_info_get_default_for_type(contentType.c_str(), FALSE));
    if (!app) {
        result.error = "no application for " + contentType;
        return result;
    }
    result.applicationId = idOf(app.get());
    launchFile(app.get(), path, result);
    return result;
}

Workspace::OpenResult Workspace::composeMailWithAttachment(const std::string& path) {
    OpenResult result;
    composeMail(path, result);
    return result;
}

Workspace::OpenResult Workspace::openFileWithApplication(const std::string& path,
                                                         const std::string& application) {
    OpenResult result;
    AppInfo app;
    // Only the last path component counts, so "/usr/bin/Evince" is searched as "evince".
    const std::string name = lower(baseName(application));
    if (!application.empty() && application[0] == '/' && endsWith(name, ".desktop")) {
        app.reset(G_APP_INFO(g_desktop_app_info_new_from_filename(application.c_str())));
    } else if (endsWith(name, ".desktop")) {
        // The id lookup uses only the base name, so a relative path is treated as an id.
        app.reset(G_APP_INFO(g_desktop_app_info_new(baseName(application).c_str())));
    } else if (!name.empty()) {
        // An empty `application` skips every branch and is reported below as no such application.
        app = findByName(name);
    }
    if (!app) {
        result.noSuchApplication = true;
        result.error = "no application named " + application;
        return result;
    }
    result.applicationId = idOf(app.get());
    launchFile(app.get(), path, result);
    return result;
}

bool Workspace::openUrl(const std::string& url, std::string* error) {
    // Text without a valid scheme, such as "example.com", yields null.
    char* scheme = g_uri_parse_scheme(url.c_str());
    if (scheme == nullptr) {
        if (error != nullptr) {
            *error = "not a URL";
        }
        return false;
    }
    AppInfo handler(g_app_info_get_default_for_uri_scheme(scheme));
    g_free(scheme);
    if (!handler) {
        if (error != nullptr) {
            *error = "no application handles the URL's scheme";
        }
        return false;
    }
    // The list borrows the string from `url` and is freed without freeing its data.
    GList* uris = g_list_append(nullptr, const_cast<char*>(url.c_str()));
    GError* launchError = nullptr;
    const bool launched = g_app_info_launch_uris(handler.get(), uris, nullptr, &launchError);
    g_list_free(uris);
    if (launchError != nullptr) {
        if (error != nullptr) {
            *error = launchError->message;
        }
        g_error_free(launchError);
    }
    // A handler can fail to start; then false is returned with the launcher's message in `error`.
    return launched;
}

}  // namespace tavrin::platform
