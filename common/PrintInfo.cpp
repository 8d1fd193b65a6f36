/*
 * Converts print settings to and from a keyed archive whose root class is named PrintInfo.
 * createWithArchive() reads each field leniently. A missing or ill-typed margin falls back to its
 * default, and a printer name or setting that is not a string is skipped. archivedData() writes
 * all the fields back.
 */
#include "common/PrintInfo.h"

#include <fmt/format.h>

#include "common/KeyedArchive.h"

namespace tavrin {

namespace {

constexpr const char* kClassName = "PrintInfo";
constexpr const char* kLeftMarginKey = "LeftMargin";
constexpr const char* kRightMarginKey = "RightMargin";
constexpr const char* kTopMarginKey = "TopMargin";
constexpr const char* kBottomMarginKey = "BottomMargin";
constexpr const char* kPrinterNameKey = "PrinterName";
constexpr const char* kSettingsKey = "Settings";

// A margin may be stored as a real or as an integer, so an integer 36 reads as 36.0. Any other
// type, or a missing key, gives the fallback.
double marginOf(const KeyedArchive::Object& object, const char* key, double fallback) {
    const PlistValue* value = object.field(key);
    if (value && value->isReal()) {
        return *value->asReal();
    }
    if (value && value->isInteger()) {
        return static_cast<double>(*value->asInteger());
    }
    return fallback;
}

}  // namespace

std::shared_ptr<PrintInfo> PrintInfo::createWithArchive(const std::string& data) {
    auto object = KeyedArchive::unarchive(data);
    // The root object's class name must match exactly. Any other archive yields nullptr rather
    // than the defaults.
    if (!object || object->className() != kClassName) {
        return nullptr;
    }
    auto info = std::make_shared<PrintInfo>();
    info->leftMargin_ = marginOf(*object, kLeftMarginKey, kDefaultHorizontalMargin);
    info->rightMargin_ = marginOf(*object, kRightMarginKey, kDefaultHorizontalMargin);
    info->topMargin_ = marginOf(*object, kTopMarginKey, kDefaultVerticalMargin);
    info->bottomMargin_ = marginOf(*object, kBottomMarginKey, kDefaultVerticalMargin);
    if (const PlistValue* name = object->field(kPrinterNameKey); name && name->isString()) {
        info->printerName_ = *name->asString();
    }
    if (const PlistValue* settings = object->field(kSettingsKey); settings && settings->isDictionary()) {
        for (const auto& [key, value] : *settings->asDictionary()) {
            // Settings that are not strings are dropped without notice, so the restored object may
            // hold fewer settings than the archive.
            if (value.isString()) {
                info->settings_.emplace(key, *value.asString());
            }
        }
    }
    return info;
}

std::string PrintInfo::archivedData() const {
    PlistValue::Dictionary settings;
    for (const auto& [key, value] : settings_) {
        settings.emplace(key, value);
    }
    // Margins are always written, as reals. The printer name is written only when set, so an
    // absent name stays absent when read back.
    PlistValue::Dictionary fields{
        {kLeftMarginKey, leftMargin_},     {kRightMarginKey, rightMargin_},     {kTopMarginKey, topMargin_},
        {kBottomMarginKey, bottomMargin_}, {kSettingsKey, std::move(settings)},
    };
    if (printerName_) {
        fields.emplace(kPrinterNameKey, *printerName_);
    }
    return KeyedArchive::archive({kClassName, "NSObject"}, fields);
}

std::optional<std::string> PrintInfo::setting(const std::string& name) const {
    auto found = settings_.find(name);
    if (found == settings_.end()) {
        return std::nullopt;
    }
    return found->second;
}

std::string PrintInfo::description() const {
    // Margins print in left, right, top, bottom order, and the settings follow in ascending name
    // order.
    std::string text = fmt::format("{{printer = {}; margins = {} {} {} {}", printerName_.value_or("(null)"),
                                   leftMargin_, rightMargin_, topMargin_, bottomMargin_);
    for (const auto& [key, value] : settings_) {
        text += fmt::format("; {} = {}", key, value);
    }
    return text + "}";
}

}  // namespace tavrin
