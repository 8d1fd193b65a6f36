/*
 * Answers this computer's names three ways: the system host name from gethostname, the
 * multicast-DNS host name from a private Avahi client, and the user's pretty name from a
 * machine-info file. The last two fall back to the system host name, which itself falls back to
 * "localhost".
 */
#include "platform/host/HostNames.h"

#include <avahi-client/client.h>
#include <avahi-common/simple-watch.h>
#include <unistd.h>

#include <climits>
#include <fstream>

namespace tavrin::platform {

namespace {

// Keeps what comes before the first dot: "vm.local" gives "vm"; a name without a dot comes back
// whole.
std::string withoutDomain(std::string name) {
    const auto dot = name.find('.');
    if (dot != std::string::npos) {
        name.erase(dot);
    }
    return name;
}

// One value of a systemd environment-style file: KEY=value, KEY="value" or KEY='value', with
// backslash escapes inside double quotes.
std::string unquote(const std::string& raw) {
    if (raw.size() >= 2 && (raw.front() == '"' || raw.front() == '\'') && raw.back() == raw.front()) {
        const char quote = raw.front();
        std::string value;
        for (std::size_t i = 1; i + 1 < raw.size(); ++i) {
            // A backslash drops out and the next character is kept: "a\"b" in double quotes gives
            // a"b. A backslash right before the closing quote stays as is, and single quotes take
            // no escapes.
            if (quote == '"' && raw[i] == '\\' && i + 2 < raw.size()) {
                ++i;
            }
            value += raw[i];
        }
        return value;
    }
    return raw;
}

}  // namespace

std::string HostNames::systemHostName() {
    char name[HOST_NAME_MAX + 1] = {};
    // One byte is kept back from gethostname, so the zero-filled buffer stays terminated even when
    // the name is cut short.
    if (gethostname(name, sizeof name - 1) != 0) {
        return "localhost";
    }
    return withoutDomain(name);
}

std::string HostNames::localHostName() {
    // A private, short-lived client: callable from any thread without touching the main loop's one.
    AvahiSimplePoll* poll = avahi_simple_poll_new();
    std::string name;
    if (poll) {
        int error = 0;
        AvahiClient* client = avahi_client_new(
            avahi_simple_poll_get(poll), static_cast<AvahiClientFlags>(0),
            [](AvahiClient*, AvahiClientState, void*) {}, nullptr, &error);
        if (client) {
            if (const char* host = avahi_client_get_host_name(client)) {
                name = host;
            }
            avahi_client_free(client);
        }
        avahi_simple_poll_free(poll);
    }
    // An empty answer from Avahi also falls back to the system host name.
    return name.empty() ? systemHostName() : withoutDomain(name);
}

std::string HostNames::computerName(const std::string& machineInfoPath) {
    std::ifstream file(machineInfoPath);
    std::string line;
    while (std::getline(file, line)) {
        const std::string key = "PRETTY_HOSTNAME=";
        // Only lines that begin exactly with the key count, and the first non-empty value wins. A
        // missing file yields no lines, so the system host name is used.
        if (line.compare(0, key.size(), key) == 0) {
            std::string pretty = unquote(line.substr(key.size()));
            if (!pretty.empty()) {
                return pretty;
            }
        }
    }
    return systemHostName();
}

}  // namespace tavrin::platform
