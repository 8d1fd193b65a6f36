/*
 * Asks GIO for desktop entries: the PDF handlers to offer, and whether a given file is an
 * application entry and what it is called.
 */
#include "platform/apps/DesktopApplications.h"

#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>

namespace tavrin::platform {

std::vector<DesktopApplications::Application> DesktopApplications::forPdf() {
    std::vector<Application> applications;
    GList* all = g_app_info_get_all_for_type("application/pdf");
    for (GList* item = all; item != nullptr; item = item->next) {
        GAppInfo* info = G_APP_INFO(item->data);
        const char* id = g_app_info_get_id(info);
        const char* name = g_app_info_get_display_name(info);
        if (id == nullptr || name == nullptr || *name == '\0' || !g_app_info_should_show(info)) {
            continue;
        }
        applications.push_back({id, name});
    }
    g_list_free_full(all, g_object_unref);
    return applications;
}

bool DesktopApplications::isApplicationEntry(const std::string& path) {
    // GIO answers null for a file that is no launchable application entry. The object is only
    // probed and then released.
    GDesktopAppInfo* info = g_desktop_app_info_new_from_filename(path.c_str());
    if (info == nullptr) {
        return false;
    }
    g_object_unref(info);
    return true;
}

std::string DesktopApplications::displayNameOfEntry(const std::string& path) {
    GDesktopAppInfo* info = g_desktop_app_info_new_from_filename(path.c_str());
    if (info == nullptr) {
        return {};
    }
    const char* name = g_app_info_get_display_name(G_APP_INFO(info));
    std::string result = name != nullptr ? name : "";
    g_object_unref(info);
    return result;
}

}  // namespace tavrin::platform
