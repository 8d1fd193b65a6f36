/*
 * Each call reads the live login items or process list, so the results are never cached. Names are
 * joined to basePath_, and running copies are matched by a bundle identifier made from the name.
 * registerLoginItem and unregisterLoginItem combine the smaller steps.
 */
#include "tavrinPro/LoginItemHelper.h"

#include <filesystem>

#include "common/Log.h"
#include "common/Paths.h"
#include "platform/apps/Applications.h"
#include "platform/loginitems/LoginItems.h"

namespace tavrin {

using platform::Applications;
using platform::LoginItems;

LoginItemHelper::LoginItemHelper(std::string basePath) : basePath_(std::move(basePath)) {}

bool LoginItemHelper::checkStatusOfApp(const std::string& name) const {
    return checkAppFromLoginItem((std::filesystem::path(basePath_) / name).string());
}

void LoginItemHelper::addAppAsLoginItem(const std::string& path) const {
    // Started at login, the application must find the same settings root as this one.
    LoginItems::Environment environment;
    // The root variable is passed only when a root is set; an empty root adds no environment
    // entry.
    if (const std::string root = Paths::root(); !root.empty()) {
        environment.emplace_back(Paths::kRootVariable, root);
    }
    LoginItems::add(path, environment);
}

void LoginItemHelper::deleteAppAsLoginItemByName(const std::string& text) const {
    for (const auto& item : LoginItems::resolvedItems()) {
        // This is a substring test, so "Status" would remove an item at ".../TavrinProStatus.app"
        // and any other path that contains it.
        if (item.path.find(text) != std::string::npos) {
            LoginItems::remove(item);
        }
    }
}

bool LoginItemHelper::checkAppFromLoginItem(const std::string& path) const {
    // Returns at the first exact match; with no login items the answer is false.
    for (const auto& item : LoginItems::resolvedItems()) {
        if (item.path == path) {
            return true;
        }
    }
    return false;
}

void LoginItemHelper::startApp(const std::string& name) const {
    Applications::launch((std::filesystem::path(basePath_) / name).string());
}

bool LoginItemHelper::isAppRunning(const std::string& name) const {
    // An empty list of matching processes means not running.
    return !Applications::runningWithBundleIdentifier(bundleIdentifierForName(name), Paths::kRootVariable)
                .empty();
}

void LoginItemHelper::registerLoginItem(const std::string& name, bool start) const {
    const std::string fullPath = (std::filesystem::path(basePath_) / name).string();
    TLOG_INFO("adding Login item with full path: {} to loginItems", fullPath);
    addAppAsLoginItem(fullPath);
    if (start) {
        startApp(name);
    }
}

void LoginItemHelper::unregisterLoginItem(const std::string& name) const {
    // The login items go first, then each matching process gets a terminate request.
    deleteAppAsLoginItemByName(name);
    for (pid_t pid :
         Applications::runningWithBundleIdentifier(bundleIdentifierForName(name), Paths::kRootVariable)) {
        Applications::terminate(pid);
    }
}

std::string LoginItemHelper::bundleIdentifierForName(const std::string& name) {
    // stringByDeletingPathExtension: the last component loses its extension; a leading dot is no
    // extension.
    std::string stem = name;
    const auto slash = stem.find_last_of('/');
    const auto dot = stem.find_last_of('.');
    // "TavrinProStatus.app" gives dot 15 > 0, so the result is "TavrinProStatus" with the prefix
    // added; ".hidden" (dot 0) and "dir/.x" (dot 4, not greater than slash + 1 = 4) keep their
    // whole names.
    if (dot != std::string::npos && dot > (slash == std::string::npos ? 0 : slash + 1)) {
        stem.erase(dot);
    }
    return "com.lumabrook." + stem;
}

}  // namespace tavrin
