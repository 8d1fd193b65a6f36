/*
 * A printer record holds an optional dictionary of parameters, guarded by one mutex: a type string
 * chosen by the create function, a name, the kind's target, a sharing flag and nested print
 * settings. The create functions build the dictionary. createWithArchive() restores it from the
 * PARAMETERS field of a keyed archive, and leaves it absent when that field is missing or is not a
 * dictionary. Without a dictionary the setters do nothing and most getters return nothing, empty
 * or false. The print settings are stored in the dictionary as data holding a PrintInfo archive.
 */
#include "common/PrinterConfig.h"

#include "common/KeyedArchive.h"
#include "platform/printing/PrintQueues.h"

namespace tavrin {

namespace {

constexpr const char* kClassName = "PrinterConfig";
constexpr const char* kArchiveKey = "PARAMETERS";

}  // namespace

std::shared_ptr<PrinterConfig> PrinterConfig::createKind(const char* type,
                                                         const std::optional<std::string>& name,
                                                         const char* key,
                                                         const std::optional<std::string>& value) {
    // The type is always present. The name and the kind's own key are added only when given, so a
    // missing key and a missing value look the same to readers.
    Parameters parameters{{kType, type}};
    if (name) {
        parameters.emplace(kName, *name);
    }
    if (value) {
        parameters.emplace(key, *value);
    }
    return std::shared_ptr<PrinterConfig>(new PrinterConfig(std::move(parameters)));
}

std::shared_ptr<PrinterConfig> PrinterConfig::createSaveToFileWithName(
    const std::optional<std::string>& name, const std::optional<std::string>& folder) {
    return createKind("STF", name, kFolder, folder);
}

std::shared_ptr<PrinterConfig> PrinterConfig::createOpenUsingAppWithName(
    const std::optional<std::string>& name, const std::optional<std::string>& app) {
    return createKind("OWA", name, kApp, app);
}

std::shared_ptr<PrinterConfig> PrinterConfig::createLocalPrinterWithName(
    const std::optional<std::string>& name, const std::optional<std::string>& queueName) {
    return createKind("LOCAL", name, kQueueName, queueName);
}

std::shared_ptr<PrinterConfig> PrinterConfig::createCopyPrinterWithName(
    const std::optional<std::string>& name, const std::optional<std::string>& queueName) {
    return createKind("COPY", name, kQueueName, queueName);
}

std::shared_ptr<PrinterConfig> PrinterConfig::createWithParameters(const Parameters& parameters) {
    return std::shared_ptr<PrinterConfig>(new PrinterConfig(parameters));
}

std::shared_ptr<PrinterConfig> PrinterConfig::createWithArchive(const std::string& data) {
    auto object = KeyedArchive::unarchive(data);
    if (!object) {
        return nullptr;
    }
    std::optional<Parameters> parameters;
    // An archive that has no dictionary under PARAMETERS still gives a config, but one without
    // parameters.
    if (const PlistValue* value = object->field(kArchiveKey); value && value->isDictionary()) {
        parameters = *value->asDictionary();
    }
    return std::shared_ptr<PrinterConfig>(new PrinterConfig(std::move(parameters)));
}

std::string PrinterConfig::archivedData() const {
    PlistValue::Dictionary fields;
    std::lock_guard lock(mutex_);
    if (parameters_) {
        fields.emplace(kArchiveKey, *parameters_);
    }
    return KeyedArchive::archive({kClassName, "NSObject"}, fields);
}

void PrinterConfig::rename(const std::string& name) {
    std::lock_guard lock(mutex_);
    // Renaming a config that has no parameters does nothing; it does not create them.
    if (parameters_) {
        (*parameters_)[kName] = name;
    }
}

std::optional<std::string> PrinterConfig::stringFor(const char* key) const {
    std::lock_guard lock(mutex_);
    if (!parameters_) {
        return std::nullopt;
    }
    auto found = parameters_->find(key);
    // A value of any type other than string reads as nothing.
    if (found == parameters_->end() || !found->second.isString()) {
        return std::nullopt;
    }
    return *found->second.asString();
}

bool PrinterConfig::typeIs(const char* type) const {
    // stringFor() locks mutex_, which is not recursive, so typeIs() must not be called while the
    // lock is held.
    auto value = stringFor(kType);
    return value && *value == type;
}

bool PrinterConfig::isSharingEnabled() const {
    std::lock_guard lock(mutex_);
    // Sharing counts as on whenever the key exists, whatever its value. setSharing() writes "YES"
    // to turn it on and removes the key to turn it off.
    return parameters_ && parameters_->contains(kSharing);
}

void PrinterConfig::setSharing(bool sharing) {
    std::lock_guard lock(mutex_);
    if (!parameters_) {
        return;
    }
    if (sharing) {
        (*parameters_)[kSharing] = "YES";
    } else {
        parameters_->erase(kSharing);
    }
}

PrinterConfig::Parameters PrinterConfig::printerParameters() const {
    std::lock_guard lock(mutex_);
    return parameters_.value_or(Parameters{});
}

PrinterConfig::Parameters PrinterConfig::printerParametersExcludingPrintInfo() const {
    // Works on a copy, so the stored parameters keep their print settings.
    Parameters parameters = printerParameters();
    parameters.erase(kPrintInfo);
    return parameters;
}

bool PrinterConfig::hasParameters() const {
    std::lock_guard lock(mutex_);
    return parameters_.has_value();
}

void PrinterConfig::setPrintInfo(const std::shared_ptr<const PrintInfo>& printInfo) {
    // The archive is built before the lock is taken, so PrintInfo's serialisation does not run
    // while mutex_ is held.
    std::string archive = printInfo ? printInfo->archivedData() : std::string();
    std::lock_guard lock(mutex_);
    if (!parameters_) {
        return;
    }
    if (printInfo) {
        (*parameters_)[kPrintInfo] = PlistValue::Data(archive.begin(), archive.end());
    } else {
        parameters_->erase(kPrintInfo);
    }
}

std::shared_ptr<PrintInfo> PrinterConfig::printInfo() const {
    // The stored value is copied out under the lock and decoded after the lock is released, so
    // unarchiving does not hold mutex_.
    std::optional<PlistValue> stored;
    {
        std::lock_guard lock(mutex_);
        if (parameters_) {
            if (auto found = parameters_->find(kPrintInfo); found != parameters_->end()) {
                stored = found->second;
            }
        }
    }
    if (stored) {
        const auto* data = stored->asData();
        // A stored value that is not data, or data that is no print-settings archive, gives
        // nullptr rather than the defaults.
        return data ? PrintInfo::createWithArchive(std::string(data->begin(), data->end())) : nullptr;
    }
    // With no stored settings the defaults are returned. The printer is set to this config's queue
    // only when PrintQueues::queueExists() reports that queue. queueName() is called after the
    // lock is released.
    auto info = std::make_shared<PrintInfo>();
    if (auto queue = queueName(); queue && platform::PrintQueues::queueExists(*queue)) {
        info->setPrinterName(*queue);
    }
    return info;
}

}  // namespace tavrin
