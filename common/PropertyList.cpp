#include "common/PropertyList.h"

#include <fcntl.h>
#include <plist/plist.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <memory>

namespace tavrin {

namespace {

// Our lists nest a few levels; anything deeper is hostile input.
constexpr int kMaxDepth = 64;

struct PlistDeleter {
    void operator()(void* node) const { plist_free(node); }
};
using PlistPtr = std::unique_ptr<void, PlistDeleter>;

std::optional<PlistValue> fromNode(plist_t node, int depth) {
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
                if (!key || !item) {
                    std::free(key);
                    break;
                }
                auto value = fromNode(item, depth + 1);
                if (value) {
                    dictionary.insert_or_assign(key, std::move(*value));
                }
                std::free(key);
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
            return std::nullopt;
    }
}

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
    if (plist_is_binary(bytes.data(), length)) {
        plist_from_bin(bytes.data(), length, &root);
    } else {
        plist_from_xml(bytes.data(), length, &root);
    }
    PlistPtr owner(root);
    return fromNode(root, 0);
}

std::optional<PlistValue> PropertyList::readFile(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return std::nullopt;
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size <= 0 ||
        static_cast<std::size_t>(info.st_size) > kMaxFileSize) {
        ::close(fd);
        return std::nullopt;
    }
    std::string bytes(static_cast<std::size_t>(info.st_size), '\0');
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::read(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    ::close(fd);
    bytes.resize(done);
    return parse(bytes);
}

std::optional<PlistValue::Dictionary> PropertyList::readDictionary(const std::string& path) {
    auto value = readFile(path);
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
    std::string out(xml ? xml : "", xml ? length : 0);
    plist_to_xml_free(xml);
    return out;
}

std::string PropertyList::toBinary(const PlistValue& value) {
    PlistPtr node(toNode(value));
    char* bin = nullptr;
    std::uint32_t length = 0;
    plist_to_bin(node.get(), &bin, &length);
    std::string out(bin ? bin : "", bin ? length : 0);
    plist_to_bin_free(bin);
    return out;
}

bool PropertyList::writeXmlInPlace(const std::string& path, const PlistValue& value) {
    std::string xml = toXml(value);
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        return false;
    }
    std::size_t done = 0;
    while (done < xml.size()) {
        ssize_t n = ::write(fd, xml.data() + done, xml.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    bool ok = done == xml.size();
    if (::close(fd) != 0) {
        ok = false;
    }
    return ok;
}

}  // namespace tavrin
