#pragma once

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "platform/loop/MainLoop.h"
#include "tests/support/TestNetwork.h"

namespace tavrin::test {

/// One resolved service as `avahi-browse -rtpk` prints it.
struct BrowsedService {
    std::string name;
    std::string type;
    std::string domain;
    std::string host;
    std::string address;
    int port = 0;
    std::map<std::string, std::string> txt;
};

/// Undoes avahi-browse's escapes: "\032" is the byte 32, "\." a dot.
inline std::string unescapeBrowsed(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 3 < text.size() && std::isdigit(static_cast<unsigned char>(text[i + 1])) &&
            std::isdigit(static_cast<unsigned char>(text[i + 2])) &&
            std::isdigit(static_cast<unsigned char>(text[i + 3]))) {
            out += static_cast<char>(std::stoi(text.substr(i + 1, 3)));
            i += 3;
        } else if (text[i] == '\\' && i + 1 < text.size()) {
            out += text[++i];
        } else {
            out += text[i];
        }
    }
    return out;
}

/// The resolved ("=") lines of `avahi-browse -rtpk` output.
inline std::vector<BrowsedService> parseBrowseOutput(const std::string& output) {
    std::vector<BrowsedService> services;
    std::istringstream lines(output);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.rfind("=;", 0) != 0) {
            continue;
        }
        std::vector<std::string> fields;
        std::size_t start = 0;
        for (int i = 0; i < 9; ++i) {
            const auto semi = line.find(';', start);
            fields.push_back(line.substr(start, semi - start));
            start = semi == std::string::npos ? line.size() : semi + 1;
        }
        BrowsedService s;
        s.name = unescapeBrowsed(fields[3]);
        s.type = fields[4];
        s.domain = fields[5];
        s.host = fields[6];
        s.address = fields[7];
        s.port = std::atoi(fields[8].c_str());
        // TXT: space-separated "key=value" strings in double quotes.
        const std::string txt = line.substr(start);
        for (std::size_t at = txt.find('"'); at != std::string::npos; at = txt.find('"', at + 1)) {
            const auto end = txt.find('"', at + 1);
            if (end == std::string::npos) {
                break;
            }
            const std::string entry = txt.substr(at + 1, end - at - 1);
            const auto eq = entry.find('=');
            s.txt.emplace(unescapeBrowsed(entry.substr(0, eq)),
                          eq == std::string::npos ? "" : unescapeBrowsed(entry.substr(eq + 1)));
            at = end;
        }
        services.push_back(std::move(s));
    }
    return services;
}

/// The service named `name` among `seen`, or nullptr.
inline const BrowsedService* findService(const std::vector<BrowsedService>& seen, const std::string& name) {
    const auto it = std::find_if(seen.begin(), seen.end(), [&](const auto& s) { return s.name == name; });
    return it == seen.end() ? nullptr : &*it;
}

/// Browses `type` in the network once (all cached answers, then exit).
inline std::vector<BrowsedService> browse(const TestNetwork& net, const std::string& type) {
    return parseBrowseOutput(net.run({"avahi-browse", "-rtpk", type}, 30).output);
}

/// Browses until `accept` likes what it sees, for at most timeoutSeconds (mDNS takes a moment).
template <typename Accept>
std::vector<BrowsedService> browseUntil(const TestNetwork& net, const std::string& type, Accept accept,
                                        int timeoutSeconds = 15) {
    std::vector<BrowsedService> seen;
    for (int i = 0; i < timeoutSeconds * 2; ++i) {
        platform::MainLoop::shared().runUntil([] { return false; }, 250);
        seen = browse(net, type);
        if (accept(seen)) {
            break;
        }
    }
    return seen;
}

/// Runs the main loop until `done` or the time-out.
template <typename Done>
bool runLoopUntil(Done done, int timeoutMs = 10000) {
    return platform::MainLoop::shared().runUntil(done, timeoutMs);
}

}  // namespace tavrin::test
