/*
 * Answers the system and application version strings, reading the files again at each call. The
 * system version comes from a property list's "ProductVersion" when that file exists. Otherwise it
 * comes from PRETTY_NAME in the first readable os-release file: osReleaseValue finds the key's
 * line and unquote strips its shell-style quoting. The application version is asked of the main
 * bundle.
 */
#include "common/SystemVersion.h"

#include <filesystem>
#include <fstream>
#include <sstream>

#include "common/Paths.h"
#include "common/PropertyList.h"
#include "platform/bundle/Bundle.h"

namespace tavrin {

namespace {

std::optional<std::string> readSmallFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    // Reads at most 64 KiB and trims the buffer to what was actually read, so a longer file is cut
    // short and an empty file gives an empty string rather than nothing.
    std::string text(64 * 1024, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<std::size_t>(in.gcount()));
    return text;
}

std::optional<std::string> stringEntry(const std::string& plistPath, const std::string& key) {
    auto dictionary = PropertyList::readDictionary(plistPath);
    if (!dictionary) {
        return std::nullopt;
    }
    auto it = dictionary->find(key);
    // A key whose value is not a string, such as a number, answers nothing, just as a missing key
    // does.
    if (it == dictionary->end() || !it->second.asString()) {
        return std::nullopt;
    }
    return *it->second.asString();
}

// Undoes os-release quoting: "..." with backslash escapes, '...' literal, or a bare word.
std::string unquote(std::string_view value) {
    if (value.size() >= 2 && value.front() == '\'' && value.back() == '\'') {
        return std::string(value.substr(1, value.size() - 2));
    }
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
        value = value.substr(1, value.size() - 2);
        std::string text;
        for (std::size_t i = 0; i < value.size(); ++i) {
            // The backslash drops out and the next character is kept as it is, so "a\"b" gives
            // a"b; a lone backslash at the very end is kept.
            if (value[i] == '\\' && i + 1 < value.size()) {
                ++i;
            }
            text += value[i];
        }
        return text;
    }
    return std::string(value);
}

}  // namespace

std::optional<std::string> SystemVersion::currentSystemVersion() {
    return systemVersionFrom(Paths::resolve(kSystemVersionFile), {"/etc/os-release", "/usr/lib/os-release"});
}

std::optional<std::string> SystemVersion::currentApplicationVersion() {
    const auto bundle = platform::Bundle::mainBundle();
    return bundle ? bundle->bundleVersion() : std::nullopt;
}

std::optional<std::string> SystemVersion::systemVersionFrom(const std::string& systemVersionPlist,
                                                            const std::vector<std::string>& osReleaseFiles) {
    std::error_code error;
    // An error while checking counts as absence. Once the file exists its answer is final: a list
    // without "ProductVersion" answers nothing and the os-release files are not tried.
    if (std::filesystem::exists(systemVersionPlist, error)) {
        return stringEntry(systemVersionPlist, "ProductVersion");
    }
    for (const auto& file : osReleaseFiles) {
        // The first file that opens decides, even when it holds no PRETTY_NAME.
        if (auto text = readSmallFile(file)) {
            return osReleaseValue(*text, "PRETTY_NAME");
        }
    }
    return std::nullopt;
}

std::optional<std::string> SystemVersion::osReleaseValue(const std::string& text, const std::string& key) {
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        std::string_view view(line);
        while (!view.empty() && (view.front() == ' ' || view.front() == '\t')) {
            view.remove_prefix(1);
        }
        while (!view.empty() && (view.back() == ' ' || view.back() == '\t' || view.back() == '\r')) {
            view.remove_suffix(1);
        }
        // The character after the key must be '=', so PRETTY_NAME_X=y does not match PRETTY_NAME;
        // the first matching line wins, and "KEY=" gives an empty string.
        if (view.size() > key.size() && view.starts_with(key) && view[key.size()] == '=') {
            return unquote(view.substr(key.size() + 1));
        }
    }
    return std::nullopt;
}

}  // namespace tavrin
