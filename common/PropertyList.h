#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "common/PlistValue.h"

namespace tavrin {

/// Reading and writing property lists (XML and binary) through libplist.
class PropertyList {
public:
    /// Files larger than this are not property lists the programs wrote; they read as no list.
    static constexpr std::size_t kMaxFileSize = 16 * 1024 * 1024;

    /// Parses XML or binary property-list bytes; nothing for empty input, anything that is no property
    /// list, or nesting deeper than any list of ours.
    static std::optional<PlistValue> parse(std::string_view bytes);

    /// Reads the whole file and parses it; nothing when the file is missing, unreadable, empty, larger
    /// than kMaxFileSize or no property list.
    static std::optional<PlistValue> readFile(const std::string& path);

    /// Reads the file and answers its root when that is a dictionary.
    static std::optional<PlistValue::Dictionary> readDictionary(const std::string& path);

    static std::string toXml(const PlistValue& value);
    static std::string toBinary(const PlistValue& value);
};

}  // namespace tavrin
