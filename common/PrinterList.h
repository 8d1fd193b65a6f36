#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/ObserverList.h"
#include "common/PlistValue.h"
#include "common/PrinterConfig.h"
#include "common/PrinterListObserver.h"
#include "common/SettingsFile.h"

namespace tavrin {

/// The printer catalogue: printer name to that printer's parameters dictionary, kept in
/// "printers.plist". One instance per process. Adding and removing change memory only and tell
/// nobody; writePrinterList() writes the file. Every read and write ends with an announcement. The
/// file is read and written as SettingsFile says: a file that is present but cannot be read gives an
/// empty catalogue and is never written over.
class PrinterList {
public:
    static constexpr const char* kPath = "/Library/Application Support/tavrinPro/printers.plist";

    /// The process's instance, created and read at the first call; one for each settings root
    /// (InstancePerRoot).
    static std::shared_ptr<PrinterList> sharedInstanceForSystemDaemon();

    /// A separate instance on the given path (already resolved), read at once. The programs use the
    /// shared instance; this exists for tests.
    static std::shared_ptr<PrinterList> createWithPath(std::string path);

    /// The shared instance's path; nothing before the shared instance of the current root exists.
    static std::optional<std::string> backingStoreFilename();
    const std::string& path() const { return file_.path(); }
    /// The file as last read or written (main thread only): whether it could be read, why a write
    /// failed.
    const SettingsFile& file() const { return file_; }

    /// File to memory (an empty catalogue without a readable dictionary), logs and announces. Entries
    /// are taken as they are, whatever their type.
    void readPrinterList();
    /// readPrinterList() when the file's content differs from what this store last read or wrote; a
    /// watcher's event without a change (a touch, an identical rewrite) changes nothing. Answers
    /// whether it read. With `holdTornRewrite`, a file caught half-way through a rewrite in place is
    /// left for a later look (SettingsFile::read).
    bool readPrinterListIfChanged(bool holdTornRewrite = false);
    /// Memory to file as an XML property list, replacing the file whole, creating the folder when
    /// needed; announces whether or not the write succeeded. A failed write (a full disk, a folder not
    /// writable, a file that could not be read) leaves the file as it was and reads it back into
    /// memory, so that what observers show is what is on disk; observers hear printerListWriteDidFail
    /// when the failure is news. Answers whether the file was written.
    bool writePrinterList();
    /// Moves a file that could not be read aside under a dated name (SettingsFile::moveAside) and
    /// reads afresh (an empty catalogue; announces). Answers the new path of the old file.
    std::optional<std::string> moveFileAside();

    /// Stores the record's parameters under the name, replacing any entry; always true.
    bool addPrinterToList(const std::string& name, const PrinterConfig& printerConfig);
    void removePrinterFromList(const std::string& name);

    /// Names in ascending byte order (every upper-case ASCII letter before every lower-case one).
    std::vector<std::string> getPrinterNames() const;
    /// A new record made from the entry; nullptr (with a console line) when there is no entry or it is
    /// not a dictionary.
    std::shared_ptr<PrinterConfig> getPrinterConfigByName(const std::string& name) const;
    bool isPrinterInList(const std::string& name) const;

    /// A copy of the whole catalogue.
    PlistValue::Dictionary printers() const;

    void addObserver(const std::shared_ptr<PrinterListObserver>& observer) { observers_.add(observer); }
    void announceChanges();

private:
    explicit PrinterList(std::string path) : file_(std::move(path)) {}
    // File to memory with the log line, without announcing.
    void load();
    // The file's dictionary (or none) to memory, with the log lines of a read.
    void apply(const std::optional<PlistValue::Dictionary>& dictionary);

    SettingsFile file_;
    mutable std::mutex mutex_;
    PlistValue::Dictionary printers_;
    ObserverList<PrinterListObserver> observers_;
};

}  // namespace tavrin
