#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tavrin::platform {

/// A DNS-SD TXT record as key/value texts, and its wire form (RFC 6763 section 6): a sequence of
/// entries, each one length byte followed by "key=value". Keys are kept in ascending order; entry
/// order carries no meaning in DNS-SD.
class TxtRecord {
public:
    /// The most bytes one entry ("key=value") can hold: its length must fit the length byte.
    static constexpr std::size_t maxEntryBytes = 255;

    using Entries = std::map<std::string, std::string>;
    /// Keys with their values; a key written without "=" has no value (std::nullopt), which differs
    /// from "key=" (an empty value).
    using Dictionary = std::map<std::string, std::optional<std::string>>;

    /// The wire form of `entries`. An entry whose "key=value" exceeds maxEntryBytes, whose key is
    /// empty or holds "=", or whose key or value is not valid UTF-8 (this system's entries are all
    /// text), cannot be written: it is left out (and named in `skipped` when given), so
    /// the record stays well formed. An empty record is the single empty entry (one zero byte), as RFC
    /// 6763 requires.
    static std::vector<std::uint8_t> encode(const Entries& entries,
                                            std::vector<std::string>* skipped = nullptr);

    /// Reads a wire-form record. Entries without "=" read as an empty value; an entry whose length
    /// byte runs past the end ends the reading. The first occurrence of a key wins (RFC 6763 6.4).
    static Entries decode(const std::uint8_t* data, std::size_t size);
    static Entries decode(const std::vector<std::uint8_t>& data) { return decode(data.data(), data.size()); }

    /// Reads a wire-form record as a dictionary, strictly: nothing when an entry's length byte runs
    /// past the end. Empty entries and entries with an empty key are skipped; the first occurrence of
    /// a key wins.
    static std::optional<Dictionary> parseDictionary(const std::vector<std::uint8_t>& data);

    /// Whether a wire-form record holds any entry at all: an empty record (no bytes, or only empty
    /// entries such as the single zero byte of RFC 6763) holds none.
    static bool hasEntries(const std::vector<std::uint8_t>& data);
};

}  // namespace tavrin::platform
