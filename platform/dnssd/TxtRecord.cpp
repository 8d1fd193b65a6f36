/*
 * Converts between a key/value map and the TXT record wire form. encode writes length-prefixed
 * "key=value" entries, decode reads them leniently and parseDictionary strictly, and hasEntries
 * tells an empty record from one with content.
 */
#include "platform/dnssd/TxtRecord.h"

#include "platform/text/Utf8.h"

namespace tavrin::platform {

std::vector<std::uint8_t> TxtRecord::encode(const Entries& entries, std::vector<std::string>* skipped) {
    std::vector<std::uint8_t> wire;
    for (const auto& [key, value] : entries) {
        // Worked: key "rp" with value "ipp/print" gives 2 + 1 + 9 = 12, written as the byte 12
        // followed by "rp=ipp/print".
        const std::size_t length = key.size() + 1 + value.size();
        if (key.empty() || key.find('=') != std::string::npos || length > maxEntryBytes ||
            !Utf8::isValid(key) || !Utf8::isValid(value)) {
            if (skipped) {
                skipped->push_back(key);
            }
            continue;
        }
        wire.push_back(static_cast<std::uint8_t>(length));
        wire.insert(wire.end(), key.begin(), key.end());
        wire.push_back('=');
        wire.insert(wire.end(), value.begin(), value.end());
    }
    if (wire.empty()) {
        wire.push_back(0);
    }
    return wire;
}

TxtRecord::Entries TxtRecord::decode(const std::uint8_t* data, std::size_t size) {
    Entries entries;
    std::size_t at = 0;
    while (at < size) {
        const std::size_t length = data[at++];
        // Written as length > size - at so that nothing can wrap: at never passes size at this
        // point. Entries read before the overrun are kept.
        if (length > size - at) {
            break;
        }
        const std::string entry(reinterpret_cast<const char*>(data + at), length);
        at += length;
        if (entry.empty()) {
            continue;
        }
        const auto eq = entry.find('=');
        const std::string key = entry.substr(0, eq);
        if (key.empty()) {
            continue;
        }
        // emplace leaves a key already present untouched, which is how the first occurrence wins.
        entries.emplace(key, eq == std::string::npos ? std::string() : entry.substr(eq + 1));
    }
    return entries;
}

std::optional<TxtRecord::Dictionary> TxtRecord::parseDictionary(const std::vector<std::uint8_t>& data) {
    Dictionary dictionary;
    std::size_t at = 0;
    while (at < data.size()) {
        const std::size_t length = data[at++];
        // Unlike decode, one overrun discards everything read so far.
        if (length > data.size() - at) {
            return std::nullopt;
        }
        const std::string entry(reinterpret_cast<const char*>(data.data() + at), length);
        at += length;
        const auto eq = entry.find('=');
        const std::string key = entry.substr(0, eq);
        // An empty entry (length byte 0) also ends here, since its key is empty too.
        if (key.empty()) {
            continue;
        }
        dictionary.emplace(
            key, eq == std::string::npos ? std::nullopt : std::optional<std::string>(entry.substr(eq + 1)));
    }
    return dictionary;
}

bool TxtRecord::hasEntries(const std::vector<std::uint8_t>& data) {
    std::size_t at = 0;
    while (at < data.size()) {
        const std::size_t length = data[at++];
        // Only the length bytes are looked at: {0} and {0, 0} answer false, while {0, 3, ...}
        // answers true as soon as the 3 is read.
        if (length > 0) {
            return true;
        }
    }
    return false;
}

}  // namespace tavrin::platform
