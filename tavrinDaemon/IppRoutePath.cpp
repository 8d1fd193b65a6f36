#include "tavrinDaemon/IppRoutePath.h"

#include <fmt/format.h>

#include <cctype>
#include <cstdint>

#include "platform/dnssd/TxtRecord.h"
#include "platform/text/Utf8.h"

namespace tavrin {

namespace {

constexpr const char* kRoutePrefix = "/printers/";

bool isUnreserved(unsigned char c) {
    return std::isalnum(c) || c == '/' || c == '-' || c == '_' || c == '.' || c == '~';
}

// Every byte but ASCII letters, digits and "/-_.~" is escaped: besides blanks, control characters and
// non-ASCII, that covers the punctuation that would change what a URL path means ("%", "?", "#"...).
std::string percentEscape(const std::string& text) {
    std::string escaped;
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (isUnreserved(c)) {
            escaped += ch;
        } else {
            escaped += fmt::format("%{:02X}", c);
        }
    }
    return escaped;
}

std::uint32_t fnv1a(const std::string& text) {
    std::uint32_t hash = 2166136261u;
    for (const char c : text) {
        hash = (hash ^ static_cast<unsigned char>(c)) * 16777619u;
    }
    return hash;
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

}  // namespace

std::string IppRoutePath::forName(const std::string& name) {
    std::string path = kRoutePrefix + percentEscape(name);
    // A TXT entry holds at most 255 bytes, and "rp=" takes 3 of them. A name whose escaped path would
    // not fit is routed under a shorter path of its own instead: as much of the escaped name as fits,
    // cut before a whole character, then "-" and eight hexadecimal digits of a hash of the whole name,
    // so that two long names that begin alike still get different paths. The path is still computed
    // from the name alone, and it still decodes to valid UTF-8, as the route table needs.
    const std::size_t maxPath = platform::TxtRecord::maxEntryBytes - std::string("rp=").size();
    if (path.size() <= maxPath) {
        return path;
    }
    const std::string tag = fmt::format("-{:08x}", fnv1a(name));
    const std::size_t room = maxPath - std::string(kRoutePrefix).size() - tag.size();
    std::string prefix(platform::Utf8::truncate(name, room));
    while (percentEscape(prefix).size() > room) {
        prefix = std::string(platform::Utf8::truncate(prefix, prefix.size() - 1));
    }
    return kRoutePrefix + percentEscape(prefix) + tag;
}

std::optional<std::string> IppRoutePath::decode(const std::string& path) {
    std::string decoded;
    decoded.reserve(path.size());
    for (std::size_t i = 0; i < path.size(); ++i) {
        if (path[i] != '%') {
            decoded += path[i];
            continue;
        }
        if (i + 2 >= path.size()) {
            return std::nullopt;
        }
        const int high = hexValue(path[i + 1]);
        const int low = hexValue(path[i + 2]);
        if (high < 0 || low < 0) {
            return std::nullopt;
        }
        decoded += static_cast<char>(high * 16 + low);
        i += 2;
    }
    if (!platform::Utf8::isValid(decoded)) {
        return std::nullopt;
    }
    return decoded;
}

}  // namespace tavrin
