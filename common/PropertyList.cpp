/*
 * Converts between PlistValue trees and property-list bytes through libplist, in both XML and
 * binary form. Before libplist parses anything, parse() rejects empty or oversized input and
 * measures the nesting with a text scan (XML) or an object-graph walk (binary), because libplist
 * recurses without a limit. fromNode() then copies the parsed tree into PlistValue, and any
 * unsupported node fails the whole document. readFile() adds the file checks: a regular, non-empty
 * file no larger than kMaxFileSize. toNode() and the two writers go the other way.
 */
#include "common/PropertyList.h"

#include <fcntl.h>
#include <plist/plist.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <vector>

#include "platform/files/DescriptorIO.h"

namespace tavrin {

namespace {

// Our lists nest a few levels; anything deeper is hostile input.
constexpr int kMaxDepth = 64;

// Lets unique_ptr free a libplist tree with plist_free, so parse(), toXml() and toBinary() release
// nodes on every return.
struct PlistDeleter {
    void operator()(void* node) const { plist_free(node); }
};
using PlistPtr = std::unique_ptr<void, PlistDeleter>;

std::optional<PlistValue> fromNode(plist_t node, int depth) {
    // The depth check here backs up the earlier scans; a null node also covers a document libplist
    // failed to parse.
    if (!node || depth > kMaxDepth) {
        return std::nullopt;
    }
    switch (plist_get_node_type(node)) {
        case PLIST_BOOLEAN: {
            std::uint8_t flag = 0;
            plist_get_bool_val(node, &flag);
            return PlistValue(flag != 0);
        }
        case PLIST_UINT: {
            std::uint64_t number = 0;
            plist_get_uint_val(node, &number);
            // toNode() writes integers back through the same unsigned cast, so a negative value
            // keeps its bit pattern across a round trip.
            return PlistValue(static_cast<std::int64_t>(number));
        }
        case PLIST_REAL: {
            double real = 0;
            plist_get_real_val(node, &real);
            return PlistValue(real);
        }
        case PLIST_STRING: {
            std::uint64_t length = 0;
            const char* text = plist_get_string_ptr(node, &length);
            // The length is taken from libplist rather than from a terminator, so embedded NUL
            // bytes survive; a null pointer becomes an empty string.
            return PlistValue(std::string(text ? text : "", text ? length : 0));
        }
        case PLIST_DATA: {
            std::uint64_t length = 0;
            const char* bytes = plist_get_data_ptr(node, &length);
            const auto* begin = reinterpret_cast<const std::uint8_t*>(bytes);
            return PlistValue(bytes ? PlistValue::Data(begin, begin + length) : PlistValue::Data());
        }
        case PLIST_DATE: {
            std::int32_t seconds = 0, microseconds = 0;
            plist_get_date_val(node, &seconds, &microseconds);
            // Seconds plus a fractional part, e.g. 10 seconds and 500000 microseconds give 10.5.
            return PlistValue(PlistValue::Date{seconds + microseconds / 1e6});
        }
        case PLIST_UID: {
            std::uint64_t uid = 0;
            plist_get_uid_val(node, &uid);
            return PlistValue(PlistValue::Uid{uid});
        }
        case PLIST_ARRAY: {
            PlistValue::Array array;
            std::uint32_t size = plist_array_get_size(node);
            array.reserve(size);
            for (std::uint32_t i = 0; i < size; ++i) {
                auto item = fromNode(plist_array_get_item(node, i), depth + 1);
                // One bad item fails the whole array, so a partly converted array is never
                // returned.
                if (!item) {
                    return std::nullopt;
                }
                array.push_back(std::move(*item));
            }
            return PlistValue(std::move(array));
        }
        case PLIST_DICT: {
            PlistValue::Dictionary dictionary;
            plist_dict_iter iter = nullptr;
            plist_dict_new_iter(node, &iter);
            bool ok = true;
            while (iter) {
                char* key = nullptr;
                plist_t item = nullptr;
                plist_dict_next_item(node, iter, &key, &item);
                // A null key or item ends the iteration; the key is freed here too, because it may
                // be non-null.
                if (!key || !item) {
                    std::free(key);
                    break;
                }
                auto value = fromNode(item, depth + 1);
                if (value) {
                    dictionary.insert_or_assign(key, std::move(*value));
                }
                std::free(key);
                // The key is freed before this check so that it is released on both paths; a
                // failed value fails the whole dictionary.
                if (!value) {
                    ok = false;
                    break;
                }
            }
            std::free(iter);
            if (!ok) {
                return std::nullopt;
            }
            return PlistValue(std::move(dictionary));
        }
        default:
            // Any other node type makes the whole document fail.
            return std::nullopt;
    }
}

// libplist parses and frees nested containers recursively, so a deeply nested document (a few bytes
// per level) would overflow the stack before any limit of ours applies. These scans measure the
// nesting first; they answer false for anything nested deeper than kMaxDepth or malformed.

bool xmlNestingIsShallow(std::string_view text) {
    // Counts only array and dict elements: "<dict>" adds one, "</dict>" takes one, "<dict/>"
    // leaves the depth alone, and "<dictionary>" is skipped by the name check.
    int depth = 0;
    for (std::size_t i = text.find('<'); i != std::string_view::npos; i = text.find('<', i + 1)) {
        std::string_view tag = text.substr(i + 1);
        bool closing = tag.starts_with('/');
        if (closing) {
            tag.remove_prefix(1);
        }
        std::size_t nameLength = tag.starts_with("array") ? 5 : tag.starts_with("dict") ? 4 : 0;
        // A tag ending right after the name, as at the end of the text, cannot be judged and is
        // passed over.
        if (nameLength == 0 || tag.size() <= nameLength) {
            continue;
        }
        char after = tag[nameLength];
        if (std::isalnum(static_cast<unsigned char>(after)) || after == '_' || after == '-' || after == ':') {
            continue;  // another element whose name merely begins alike
        }
        std::size_t end = tag.find('>');
        bool selfClosing = end != std::string_view::npos && end > 0 && tag[end - 1] == '/';
        if (closing) {
            --depth;
        } else if (!selfClosing && ++depth > kMaxDepth) {
            return false;
        }
    }
    return true;
}

// Reads the 32-byte binary trailer (offset size at byte 6, reference size at byte 7, then the
// object count, top object and offset-table position as 8-byte big-endian fields) and walks
// references from the top object without recursion.
class BinaryPlistScan {
public:
    explicit BinaryPlistScan(std::string_view bytes) : bytes_(bytes) {}

    bool nestingIsShallow() {
        if (bytes_.size() < 8 + 32) {
            return false;
        }
        std::string_view trailer = bytes_.substr(bytes_.size() - 32);
        offsetSize_ = static_cast<unsigned char>(trailer[6]);
        refSize_ = static_cast<unsigned char>(trailer[7]);
        std::uint64_t count = readUnsigned(bytes_.size() - 24, 8);
        std::uint64_t top = readUnsigned(bytes_.size() - 16, 8);
        tableOffset_ = readUnsigned(bytes_.size() - 8, 8);
        if (offsetSize_ == 0 || offsetSize_ > 8 || refSize_ == 0 || refSize_ > 8 || count == 0 ||
            count > bytes_.size() || top >= count || tableOffset_ >= bytes_.size() ||
            (bytes_.size() - tableOffset_) / offsetSize_ < count) {
            return false;
        }
        count_ = count;
        return depthFrom(top);
    }

private:
    // Big-endian; callers bound-check the range first.
    std::uint64_t readUnsigned(std::uint64_t at, unsigned size) const {
        std::uint64_t value = 0;
        for (unsigned k = 0; k < size; ++k) {
            value = (value << 8) | static_cast<unsigned char>(bytes_[at + k]);
        }
        return value;
    }

    // The references of a container object, or nothing for a leaf; false when malformed.
    bool references(std::uint64_t object, std::vector<std::uint64_t>& refs) const {
        refs.clear();
        std::uint64_t offset = readUnsigned(tableOffset_ + object * offsetSize_, offsetSize_);
        // An object must start after the 8-byte header and before the offset table.
        if (offset < 8 || offset >= tableOffset_) {
            return false;
        }
        auto marker = static_cast<unsigned char>(bytes_[offset]);
        unsigned type = marker >> 4;
        // Only arrays (0xA), sets (0xC) and dictionaries (0xD) hold references; every other object
        // is a leaf.
        if (type != 0xA && type != 0xC && type != 0xD) {
            return true;
        }
        std::uint64_t length = marker & 0x0F;
        std::uint64_t at = offset + 1;
        // Length 15 means the real length follows as an integer object, e.g. 0xAF, 0x10, 0x14 is
        // an array of 20 references.
        if (length == 0x0F) {
            if (at >= tableOffset_) {
                return false;
            }
            auto intMarker = static_cast<unsigned char>(bytes_[at]);
            unsigned size = 1u << (intMarker & 0x0F);
            if ((intMarker >> 4) != 0x1 || size > 8 || at + 1 + size > tableOffset_) {
                return false;
            }
            length = readUnsigned(at + 1, size);
            at += 1 + size;
        }
        // A dictionary stores its key references and then its value references, hence twice the
        // length.
        std::uint64_t total = type == 0xD ? length * 2 : length;
        // Dividing rather than multiplying keeps total * refSize_ from overflowing while checking
        // that the references fit before the table.
        if (length > bytes_.size() || total > (tableOffset_ - at) / refSize_) {
            return false;
        }
        refs.reserve(total);
        for (std::uint64_t k = 0; k < total; ++k) {
            std::uint64_t ref = readUnsigned(at + k * refSize_, refSize_);
            if (ref >= count_) {
                return false;
            }
            refs.push_back(ref);
        }
        return true;
    }

    // Depth-first walk with an explicit stack; a reference loop or a path longer than kMaxDepth fails.
    bool depthFrom(std::uint64_t top) const {
        // height is the longest chain of references below a finished object; leaves stay 0.
        std::vector<std::uint8_t> state(count_, 0);  // 0 new, 1 on the path, 2 done
        std::vector<std::uint8_t> height(count_, 0);
        struct Frame {
            std::uint64_t object;
            std::vector<std::uint64_t> refs;
            std::size_t next = 0;
        };
        std::vector<Frame> path;
        auto enter = [&](std::uint64_t object) {
            Frame frame{object, {}, 0};
            if (!references(object, frame.refs)) {
                return false;
            }
            state[object] = 1;
            path.push_back(std::move(frame));
            // The path may hold kMaxDepth + 1 objects, that is the top object and 64 levels below
            // it.
            return path.size() <= static_cast<std::size_t>(kMaxDepth) + 1;
        };
        if (!enter(top)) {
            return false;
        }
        while (!path.empty()) {
            Frame& frame = path.back();
            if (frame.next < frame.refs.size()) {
                std::uint64_t child = frame.refs[frame.next++];
                // A child still on the path is a reference cycle, which libplist would follow
                // forever.
                if (state[child] == 1) {
                    return false;
                }
                if (state[child] == 2) {
                    // A shared child is not walked again; its height is added to the current path,
                    // e.g. a path of 60 objects and a child of height 6 give 66, over the limit of
                    // 65.
                    if (path.size() + height[child] > static_cast<std::size_t>(kMaxDepth) + 1) {
                        return false;
                    }
                    continue;
                }
                if (!enter(child)) {
                    return false;
                }
                continue;
            }
            std::uint8_t own = 0;
            for (std::uint64_t child : frame.refs) {
                own = std::max<std::uint8_t>(own, static_cast<std::uint8_t>(height[child] + 1));
            }
            height[frame.object] = own;
            state[frame.object] = 2;
            path.pop_back();
        }
        return true;
    }

    std::string_view bytes_;
    unsigned offsetSize_ = 0;
    unsigned refSize_ = 0;
    std::uint64_t tableOffset_ = 0;
    std::uint64_t count_ = 0;
};

plist_t toNode(const PlistValue& value) {
    if (const auto* flag = value.asBool()) {
        return plist_new_bool(*flag ? 1 : 0);
    }
    if (const auto* integer = value.asInteger()) {
        return plist_new_uint(static_cast<std::uint64_t>(*integer));
    }
    if (const auto* real = value.asReal()) {
        return plist_new_real(*real);
    }
    if (const auto* text = value.asString()) {
        return plist_new_string(text->c_str());
    }
    if (const auto* data = value.asData()) {
        return plist_new_data(reinterpret_cast<const char*>(data->data()), data->size());
    }
    // Splits into whole seconds and rounded microseconds, e.g. 10.25 gives 10 and 250000, and -0.5
    // gives -1 and 500000.
    if (const auto* date = value.asDate()) {
        double whole = std::floor(date->seconds);
        return plist_new_date(static_cast<std::int32_t>(whole),
                              static_cast<std::int32_t>(std::lround((date->seconds - whole) * 1e6)));
    }
    if (const auto* uid = value.asUid()) {
        return plist_new_uid(uid->value);
    }
    if (const auto* array = value.asArray()) {
        plist_t node = plist_new_array();
        for (const auto& item : *array) {
            plist_array_append_item(node, toNode(item));
        }
        return node;
    }
    // Every type not matched above is handled here as a dictionary.
    plist_t node = plist_new_dict();
    for (const auto& [key, item] : *value.asDictionary()) {
        plist_dict_set_item(node, key.c_str(), toNode(item));
    }
    return node;
}

}  // namespace

std::optional<PlistValue> PropertyList::parse(std::string_view bytes) {
    if (bytes.empty() || bytes.size() > kMaxFileSize) {
        return std::nullopt;
    }
    plist_t root = nullptr;
    auto length = static_cast<std::uint32_t>(bytes.size());
    // Each form is scanned for depth before libplist parses it, because libplist's recursive parse
    // would exhaust the stack first.
    if (plist_is_binary(bytes.data(), length)) {
        if (!BinaryPlistScan(bytes).nestingIsShallow()) {
            return std::nullopt;
        }
        plist_from_bin(bytes.data(), length, &root);
    } else {
        if (!xmlNestingIsShallow(bytes)) {
            return std::nullopt;
        }
        plist_from_xml(bytes.data(), length, &root);
    }
    PlistPtr owner(root);
    // The tree stays owned by the PlistPtr while it is copied and is freed when parse() returns.
    return fromNode(root, 0);
}

std::optional<PlistValue> PropertyList::readFile(const std::string& path) {
    // Non-blocking, so that a FIFO put in place of the file cannot stall the reader.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        return std::nullopt;
    }
    struct stat info {};
    // Only a regular file whose size is between 1 and kMaxFileSize is read; a FIFO or directory
    // put at the path gives nothing.
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size <= 0 ||
        static_cast<std::size_t>(info.st_size) > kMaxFileSize) {
        ::close(fd);
        return std::nullopt;
    }
    std::string bytes(static_cast<std::size_t>(info.st_size), '\0');
    // Keeps only what was actually read; a short or empty read then fails in parse() or parses the
    // shorter bytes.
    bytes.resize(platform::DescriptorIO::readFully(fd, bytes.data(), bytes.size()));
    ::close(fd);
    return parse(bytes);
}

std::optional<PlistValue::Dictionary> PropertyList::readDictionary(const std::string& path) {
    auto value = readFile(path);
    // A readable file whose root is not a dictionary counts as unreadable here.
    if (!value || !value->isDictionary()) {
        return std::nullopt;
    }
    return std::move(*value->asDictionary());
}

std::string PropertyList::toXml(const PlistValue& value) {
    PlistPtr node(toNode(value));
    char* xml = nullptr;
    std::uint32_t length = 0;
    plist_to_xml(node.get(), &xml, &length);
    // A null buffer from libplist yields an empty string rather than a crash.
    std::string out(xml ? xml : "", xml ? length : 0);
    plist_to_xml_free(xml);
    return out;
}

std::string PropertyList::toBinary(const PlistValue& value) {
    PlistPtr node(toNode(value));
    char* bin = nullptr;
    std::uint32_t length = 0;
    plist_to_bin(node.get(), &bin, &length);
    // Built with an explicit length, since binary output contains NUL bytes.
    std::string out(bin ? bin : "", bin ? length : 0);
    plist_to_bin_free(bin);
    return out;
}

}  // namespace tavrin
