#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "common/PlistValue.h"
#include "common/PrintInfo.h"

namespace tavrin {

/// One printer of the catalogue: a dictionary of string keys ("NAME", "TYPE", "FOLDER", "APP",
/// "QUEUENAME", "SHARING", "PRINTINFO"), from which everything else is computed. "TYPE" is "STF"
/// (save to a folder), "OWA" (open with an application), "LOCAL" (a CUPS queue) or "COPY" (a second
/// entry for a CUPS queue). A record archives itself as a keyed archive holding its dictionary under
/// "PARAMETERS". Records are built on the main thread; once given away they are only read.
class PrinterConfig {
public:
    using Parameters = PlistValue::Dictionary;

    static constexpr const char* kName = "NAME";
    static constexpr const char* kType = "TYPE";
    static constexpr const char* kFolder = "FOLDER";
    static constexpr const char* kApp = "APP";
    static constexpr const char* kQueueName = "QUEUENAME";
    static constexpr const char* kSharing = "SHARING";
    static constexpr const char* kPrintInfo = "PRINTINFO";

    /// Kind constructors; a missing argument leaves its key out. None of them makes a shared record.
    static std::shared_ptr<PrinterConfig> createSaveToFileWithName(const std::optional<std::string>& name,
                                                                   const std::optional<std::string>& folder);
    static std::shared_ptr<PrinterConfig> createOpenUsingAppWithName(const std::optional<std::string>& name,
                                                                     const std::optional<std::string>& app);
    static std::shared_ptr<PrinterConfig> createLocalPrinterWithName(
        const std::optional<std::string>& name, const std::optional<std::string>& queueName);
    static std::shared_ptr<PrinterConfig> createCopyPrinterWithName(
        const std::optional<std::string>& name, const std::optional<std::string>& queueName);
    /// A record holding a copy of the dictionary.
    static std::shared_ptr<PrinterConfig> createWithParameters(const Parameters& parameters);
    /// Decodes a record's keyed archive; nullptr when the bytes are no keyed archive. An archive whose
    /// root has no "PARAMETERS" dictionary gives a record without a dictionary: its getters answer
    /// nothing or false, its setters change nothing.
    static std::shared_ptr<PrinterConfig> createWithArchive(const std::string& data);

    /// The keyed archive (binary property list) whose root object is this record.
    std::string archivedData() const;

    void rename(const std::string& name);

    std::optional<std::string> name() const { return stringFor(kName); }
    std::optional<std::string> folder() const { return stringFor(kFolder); }
    std::optional<std::string> app() const { return stringFor(kApp); }
    std::optional<std::string> queueName() const { return stringFor(kQueueName); }

    bool isSaveToFileType() const { return typeIs("STF"); }
    bool isOpenWithAppType() const { return typeIs("OWA"); }
    bool isLocalPrinterType() const { return typeIs("LOCAL"); }
    bool isCopyPrinterType() const { return typeIs("COPY"); }

    /// Shared when "SHARING" is present, whatever its value.
    bool isSharingEnabled() const;
    void setSharing(bool sharing);

    /// A copy of the dictionary (empty for a record without one); what the catalogue stores.
    Parameters printerParameters() const;
    /// The same without "PRINTINFO".
    Parameters printerParametersExcludingPrintInfo() const;
    /// Whether the record has a dictionary at all (false only for an archive without "PARAMETERS").
    bool hasParameters() const;

    /// Stores the settings' keyed archive under "PRINTINFO"; nullptr removes it.
    void setPrintInfo(const std::shared_ptr<const PrintInfo>& printInfo);

    /// The print settings to use: those archived under "PRINTINFO" as they were archived (nullptr when
    /// that value is no archive of print settings); without "PRINTINFO", fresh default settings whose
    /// printer is the record's queue when CUPS knows a queue of that name. Nothing is stored.
    std::shared_ptr<PrintInfo> printInfo() const;

private:
    explicit PrinterConfig(std::optional<Parameters> parameters) : parameters_(std::move(parameters)) {}
    static std::shared_ptr<PrinterConfig> createKind(const char* type, const std::optional<std::string>& name,
                                                     const char* key,
                                                     const std::optional<std::string>& value);

    std::optional<std::string> stringFor(const char* key) const;
    bool typeIs(const char* type) const;

    mutable std::mutex mutex_;
    std::optional<Parameters> parameters_;
};

}  // namespace tavrin
