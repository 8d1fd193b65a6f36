/*
 * Converts a root object's class chain and fields to and from the flat object table of a keyed
 * archive, carried as a binary property list. Encoder appends each value to a table whose slot 0
 * is "$null", putting children before the collection that refers to them and writing each class
 * definition once. archive() wraps that table with "$archiver", "$version" and "$top". Decoder
 * walks the UIDs of a parsed table back into nested PlistValues, bounded by depth, a loop check
 * and an object budget that unarchive() checks after every root field is read.
 */
#include "common/KeyedArchive.h"

#include <map>

#include "common/PropertyList.h"

namespace tavrin {

namespace {

// Written as "$version"; unarchive() never reads it back.
constexpr std::int64_t kArchiveVersion = 100000;
// References may form cycles or share objects in hostile input: decoding stops at a loop, at a depth
// beyond any archive of ours, and after a fixed number of objects, so that work stays bounded.
constexpr int kMaxDepth = 32;
constexpr std::size_t kMaxDecodedObjects = 100000;

class Encoder {
public:
    // Adds an empty slot and returns its UID at once, so an object gets its place before the
    // objects it refers to are appended; encodeRoot() fills the slot in afterwards.
    PlistValue::Uid reserve() {
        objects_.emplace_back();
        return {objects_.size() - 1};
    }

    // Every value inside a collection, numbers included, becomes a table entry of its own; only
    // encodeRoot() codes numbers inline. Children are appended before their parent: for {"a": 1}
    // with next free slot n, "a" lands at n and 1 at n+1. A new class definition is added at n+2
    // while the dictionary's initializer is built, and the dictionary itself at n+3.
    PlistValue::Uid encodeObject(const PlistValue& value) {
        if (value.isDictionary()) {
            PlistValue::Array keys, values;
            for (const auto& [key, item] : *value.asDictionary()) {
                keys.emplace_back(encodeObject(PlistValue(key)));
                values.emplace_back(encodeObject(item));
            }
            return add(PlistValue::Dictionary{
                {"$class", classUid({"NSMutableDictionary", "NSDictionary", "NSObject"})},
                {"NS.keys", std::move(keys)},
                {"NS.objects", std::move(values)}});
        }
        if (value.isArray()) {
            PlistValue::Array items;
            for (const auto& item : *value.asArray()) {
                items.emplace_back(encodeObject(item));
            }
            return add(PlistValue::Dictionary{{"$class", classUid({"NSArray", "NSObject"})},
                                              {"NS.objects", std::move(items)}});
        }
        if (value.isDate()) {
            return add(PlistValue::Dictionary{{"$class", classUid({"NSDate", "NSObject"})},
                                              {"NS.time", value.asDate()->seconds}});
        }
        // A UID is a reference, not a value, so it is coded as nil (UID 0), which the decoder
        // skips.
        if (value.isUid()) {
            return {0};  // not an object: nil
        }
        // Strings, numbers and data sit in the table as they are.
        return add(value);
    }

    PlistValue::Uid encodeRoot(const std::vector<std::string>& classes,
                               const PlistValue::Dictionary& fields) {
        // Reserved before any field is encoded, so in a fresh encoder the root takes UID 1, right
        // after "$null", and its fields and class definition follow it.
        PlistValue::Uid root = reserve();
        PlistValue::Dictionary coded;
        for (const auto& [key, value] : fields) {
            // Inline numbers need no table entry; Decoder::decodeValue() returns any inline scalar
            // as it is.
            if (value.isNumber()) {
                coded.emplace(key, value);
            } else {
                coded.emplace(key, encodeObject(value));
            }
        }
        coded.emplace("$class", classUid(classes));
        objects_[root.value] = PlistValue(std::move(coded));
        return root;
    }

    // Leaves the encoder's table moved-from, so call it once, after encodeRoot().
    PlistValue::Array take() { return std::move(objects_); }

private:
    PlistValue::Uid add(PlistValue value) {
        objects_.push_back(std::move(value));
        return {objects_.size() - 1};
    }

    // Looked up by the most derived name alone, so each definition is appended once and later
    // objects of that class share its UID; a later chain with the same first name reuses the first
    // chain's entry. `classes` must not be empty, since front() is read.
    PlistValue classUid(const std::vector<std::string>& classes) {
        auto found = classes_.find(classes.front());
        if (found != classes_.end()) {
            return found->second;
        }
        PlistValue::Array chain(classes.begin(), classes.end());
        PlistValue::Uid uid =
            add(PlistValue::Dictionary{{"$classname", classes.front()}, {"$classes", std::move(chain)}});
        classes_.emplace(classes.front(), uid);
        return uid;
    }

    // Slot 0 is the "$null" marker that UID 0 refers to, so every real object has a UID of at
    // least 1.
    PlistValue::Array objects_{PlistValue("$null")};
    std::map<std::string, PlistValue::Uid> classes_;
};

class Decoder {
public:
    // active_ holds one flag per table entry, set only while that entry is being decoded.
    explicit Decoder(const PlistValue::Array& objects) : objects_(objects), active_(objects.size(), false) {}

    /// Whether the archive asked for more work than any real one does.
    bool exhausted() const { return budget_ == 0; }

    /// The class chain of an object dictionary, or nothing.
    std::optional<std::vector<std::string>> classesOf(const PlistValue::Dictionary& object) const {
        auto found = object.find("$class");
        if (found == object.end() || !found->second.isUid()) {
            return std::nullopt;
        }
        const PlistValue* definition = at(found->second.asUid()->value);
        const auto* dictionary = definition ? definition->asDictionary() : nullptr;
        if (!dictionary) {
            return std::nullopt;
        }
        std::vector<std::string> classes;
        // "$classes" strings are taken in order and non-strings skipped. "$classname" goes in
        // front unless it already leads, so {"$classname": "A", "$classes": ["B"]} gives ["A",
        // "B"], while ["A", "B"] under "$classname" "A" stays as it is.
        if (auto chain = dictionary->find("$classes");
            chain != dictionary->end() && chain->second.isArray()) {
            for (const auto& name : *chain->second.asArray()) {
                if (name.isString()) {
                    classes.push_back(*name.asString());
                }
            }
        }
        if (auto name = dictionary->find("$classname");
            name != dictionary->end() && name->second.isString()) {
            if (classes.empty() || classes.front() != *name->second.asString()) {
                classes.insert(classes.begin(), *name->second.asString());
            }
        }
        if (classes.empty()) {
            return std::nullopt;
        }
        return classes;
    }

    /// A coded value: inline values as they are, references resolved; nothing for nil or an object we
    /// cannot read.
    std::optional<PlistValue> decodeValue(const PlistValue& coded, int depth) const {
        if (const auto* uid = coded.asUid()) {
            return decodeObject(uid->value, depth);
        }
        if (coded.isDictionary() || coded.isArray()) {
            return std::nullopt;  // collections are never coded inline
        }
        return coded;
    }

    const PlistValue* at(std::uint64_t index) const {
        return index < objects_.size() ? &objects_[index] : nullptr;
    }

private:
    std::optional<PlistValue> decodeObject(std::uint64_t index, int depth) const {
        // Nil, depth and budget are checked before the entry is looked at. The budget is spent
        // even on an entry that turns out unusable, so a table of bad references still uses it up.
        if (index == 0 || depth > kMaxDepth || budget_ == 0) {
            return std::nullopt;  // "$null", too deep, or too much
        }
        --budget_;
        const PlistValue* object = at(index);
        if (!object || object->isUid() || object->isArray() || active_[index]) {
            return std::nullopt;  // out of range, not an object, or a loop
        }
        // The flag is cleared afterwards, so an object shared by several references is decoded
        // again each time it is reached; only a reference back to an entry still in progress is
        // refused, and the budget bounds the repeated work.
        active_[index] = true;
        auto decoded = decodeContent(object, depth);
        active_[index] = false;
        return decoded;
    }

    std::optional<PlistValue> decodeContent(const PlistValue* object, int depth) const {
        const auto* dictionary = object->asDictionary();
        if (!dictionary) {
            return *object;  // string, number, data, date
        }
        auto classes = classesOf(*dictionary);
        if (!classes) {
            return std::nullopt;
        }
        // A class counts if it appears anywhere in the chain, so a subclass whose "$classes" lists
        // NSDictionary decodes as a dictionary. The checks below run in order, with NSDictionary
        // first.
        auto is = [&](const char* name) {
            for (const auto& c : *classes) {
                if (c == name) {
                    return true;
                }
            }
            return false;
        };
        auto uids = [&](const char* key) -> const PlistValue::Array* {
            auto found = dictionary->find(key);
            return found != dictionary->end() ? found->second.asArray() : nullptr;
        };
        auto member = [&](const char* key) -> const PlistValue* {
            auto found = dictionary->find(key);
            return found != dictionary->end() ? &found->second : nullptr;
        };
        if (is("NSDictionary")) {
            const auto* keys = uids("NS.keys");
            const auto* values = uids("NS.objects");
            // Keys and values pair up by position, so their counts must match. An entry whose key
            // is not a string, or whose value decodes to nothing, is dropped, and a repeated key
            // keeps the last value.
            if (!keys || !values || keys->size() != values->size()) {
                return std::nullopt;
            }
            PlistValue::Dictionary result;
            for (std::size_t i = 0; i < keys->size(); ++i) {
                auto key = decodeValue((*keys)[i], depth + 1);
                auto value = decodeValue((*values)[i], depth + 1);
                if (key && key->isString() && value) {
                    result.insert_or_assign(*key->asString(), std::move(*value));
                }
            }
            return PlistValue(std::move(result));
        }
        // Sets and ordered sets come back as arrays in table order; items that decode to nothing
        // are dropped, so the result may be shorter than "NS.objects".
        if (is("NSArray") || is("NSSet") || is("NSOrderedSet")) {
            const auto* items = uids("NS.objects");
            if (!items) {
                return std::nullopt;
            }
            PlistValue::Array result;
            for (const auto& item : *items) {
                if (auto value = decodeValue(item, depth + 1)) {
                    result.push_back(std::move(*value));
                }
            }
            return PlistValue(std::move(result));
        }
        if (is("NSString")) {
            const PlistValue* text = member("NS.string");
            if (text && text->isString()) {
                return *text;
            }
            const PlistValue* bytes = member("NS.bytes");
            if (bytes && bytes->isData()) {
                // The bytes are copied into the string as they are, with no check of their
                // encoding.
                return PlistValue(std::string(bytes->asData()->begin(), bytes->asData()->end()));
            }
            return std::nullopt;
        }
        if (is("NSData")) {
            // "NS.bytes" is consulted only when "NS.data" is absent, not when "NS.data" holds
            // something other than data.
            const PlistValue* bytes = member("NS.data");
            if (!bytes) {
                bytes = member("NS.bytes");
            }
            return bytes && bytes->isData() ? std::optional<PlistValue>(*bytes) : std::nullopt;
        }
        if (is("NSDate")) {
            const PlistValue* time = member("NS.time");
            if (time && time->isReal()) {
                return PlistValue(PlistValue::Date{*time->asReal()});
            }
            // An integer time becomes seconds as a double, so 5 gives Date{5.0}.
            if (time && time->isInteger()) {
                return PlistValue(PlistValue::Date{static_cast<double>(*time->asInteger())});
            }
            return std::nullopt;
        }
        // Any other class, such as a custom object nested in a field, gives nothing, and the field
        // or item holding it is left out.
        return std::nullopt;
    }

    const PlistValue::Array& objects_;
    // Mutable because decoding is const yet tracks loops and the budget; one Decoder serves one
    // unarchive() call, so the budget covers the whole archive.
    mutable std::vector<bool> active_;
    mutable std::size_t budget_ = kMaxDecodedObjects;
};

}  // namespace

const PlistValue* KeyedArchive::Object::field(const std::string& key) const {
    auto found = fields.find(key);
    return found != fields.end() ? &found->second : nullptr;
}

std::string KeyedArchive::archive(const std::vector<std::string>& classes,
                                  const PlistValue::Dictionary& fields) {
    Encoder encoder;
    PlistValue::Uid root =
        encoder.encodeRoot(classes.empty() ? std::vector<std::string>{"NSObject"} : classes, fields);
    PlistValue::Dictionary archive{
        {"$archiver", "NSKeyedArchiver"},
        {"$version", PlistValue(kArchiveVersion)},
        {"$top", PlistValue::Dictionary{{"root", root}}},
        {"$objects", encoder.take()},
    };
    return PropertyList::toBinary(PlistValue(std::move(archive)));
}

std::optional<KeyedArchive::Object> KeyedArchive::unarchive(std::string_view bytes) {
    auto plist = PropertyList::parse(bytes);
    const auto* archive = plist ? plist->asDictionary() : nullptr;
    if (!archive) {
        return std::nullopt;
    }
    auto archiver = archive->find("$archiver");
    auto top = archive->find("$top");
    auto objects = archive->find("$objects");
    if (archiver == archive->end() || !archiver->second.isString() ||
        *archiver->second.asString() != "NSKeyedArchiver" || top == archive->end() ||
        !top->second.isDictionary() || objects == archive->end() || !objects->second.isArray()) {
        return std::nullopt;
    }
    auto root = top->second.asDictionary()->find("root");
    if (root == top->second.asDictionary()->end() || !root->second.isUid()) {
        return std::nullopt;
    }
    Decoder decoder(*objects->second.asArray());
    // The root is read directly rather than through decodeObject(), so it costs no budget and is
    // not marked active; only its fields pass through those bounds.
    const PlistValue* rootObject = decoder.at(root->second.asUid()->value);
    const auto* rootFields = rootObject ? rootObject->asDictionary() : nullptr;
    // UID 0 is "$null", never an object, so it is refused even if slot 0 held a dictionary.
    if (!rootFields || root->second.asUid()->value == 0) {
        return std::nullopt;
    }
    auto classes = decoder.classesOf(*rootFields);
    if (!classes) {
        return std::nullopt;
    }
    Object result{std::move(*classes), {}};
    // Each root field is decoded at depth 0; a field that decodes to nothing is left out rather
    // than failing the whole archive.
    for (const auto& [key, coded] : *rootFields) {
        if (key == "$class") {
            continue;
        }
        if (auto value = decoder.decodeValue(coded, 0)) {
            result.fields.emplace(key, std::move(*value));
        }
    }
    // Once the budget has run out, some fields may have been cut short, so the whole archive is
    // refused rather than returned in part.
    if (decoder.exhausted()) {
        return std::nullopt;
    }
    return result;
}

}  // namespace tavrin
