#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/PlistValue.h"

namespace tavrin {

/// The keyed archive that Foundation's keyed archiver writes: a binary property list with "$archiver"
/// "NSKeyedArchiver", "$version" 100000, "$top" {"root": UID} and the flat "$objects" table, where
/// objects refer to one another by UID and each names its class through a "$classname"/"$classes"
/// entry. Strings, numbers and data sit in the table as they are; dictionaries, arrays and dates are
/// coded as NSDictionary, NSArray and NSDate. An archive written here decodes with Foundation's keyed
/// unarchiver into an object of the named class, and the reverse.
class KeyedArchive {
public:
    /// The root object of an archive: its class chain (most derived first) and the values coded under
    /// its keys, with every reference resolved. A key whose value is nil, or an object of a class that
    /// is not a plain collection, string, data, number or date, is left out.
    struct Object {
        std::vector<std::string> classes;
        PlistValue::Dictionary fields;

        const std::string& className() const { return classes.front(); }
        const PlistValue* field(const std::string& key) const;
    };

    /// Archives one root object of class `classes.front()`. Numbers and booleans among `fields` are
    /// coded inline (as encodeDouble:forKey:/encodeBool:forKey: do); every other value becomes an object
    /// of its own, referred to by UID.
    static std::string archive(const std::vector<std::string>& classes, const PlistValue::Dictionary& fields);

    /// Decodes an archive; nothing when the bytes are no keyed archive (not a property list, wrong
    /// layout, references out of range, a root that is no object).
    static std::optional<Object> unarchive(std::string_view bytes);
};

}  // namespace tavrin
