/*
 * Keeps the printer catalogue in memory and mirrors it to one property-list file through
 * SettingsFile. Every read, whether the first, a forced one or one after a detected change, goes
 * through apply(), which replaces the whole map under the mutex and logs it. A write snapshots the
 * map with printers(), writes it whole and, on failure, reloads what is on disk. Both reads and
 * writes end in announceChanges(), so observers re-read after each of them. Adding and removing
 * only touch the map.
 */
#include "common/PrinterList.h"

#include <filesystem>

#include "common/InstancePerRoot.h"
#include "common/Log.h"
#include "common/Paths.h"

namespace tavrin {

namespace {

// Holds one list per settings root; get() creates the current root's list on first use, and find()
// only looks it up.
InstancePerRoot<PrinterList> sharedInstances;

}  // namespace

std::shared_ptr<PrinterList> PrinterList::sharedInstanceForSystemDaemon() {
    // The lambda runs only when the current root has no list yet, so the log line and the first
    // read happen once per root.
    return sharedInstances.get([] {
        TLOG_INFO_IN("sharedInstanceForSystemDaemon", "PrinterList initialized for System Daemon");
        return createWithPath(Paths::resolve(kPath));
    });
}

std::shared_ptr<PrinterList> PrinterList::createWithPath(std::string path) {
    // The constructor is private, which rules out std::make_shared; the list is read before anyone
    // can observe it, so nothing hears this first announcement.
    std::shared_ptr<PrinterList> list(new PrinterList(std::move(path)));
    list->readPrinterList();
    return list;
}

std::optional<std::string> PrinterList::backingStoreFilename() {
    const auto shared = sharedInstances.find();
    // Empty until sharedInstanceForSystemDaemon() has run for the current root, because find()
    // never creates.
    return shared ? std::optional<std::string>(shared->path()) : std::nullopt;
}

void PrinterList::readPrinterList() {
    load();
    announceChanges();
}

bool PrinterList::readPrinterListIfChanged(bool holdTornRewrite) {
    auto dictionary = file_.read(holdTornRewrite);
    // changed() reports on the read just made; when the content matches what was last read or
    // written, memory and observers are left alone.
    if (!file_.changed()) {
        return false;
    }
    apply(dictionary);
    announceChanges();
    return true;
}

void PrinterList::load() {
    apply(file_.read());
}

void PrinterList::apply(const std::optional<PlistValue::Dictionary>& dictionary) {
    std::string text;
    {
        std::lock_guard lock(mutex_);
        // The map is replaced, not merged: an unreadable or non-dictionary file gives an empty
        // catalogue.
        printers_ = dictionary.value_or(PlistValue::Dictionary{});
        // The text is taken under the lock so the log shows exactly what was stored; logging
        // happens after the lock is released.
        text = PlistValue(printers_).description();
    }
    TLOG_INFO_IN("readPrinterList", "Printer list for com.lumabrook.tavrin: {}", log::verbatim(text));
}

bool PrinterList::writePrinterList() {
    std::filesystem::path folder = std::filesystem::path(path()).parent_path();
    std::error_code error;
    // symlink_status makes a dangling symlink count as present, so only a truly absent folder is
    // created; an error here leaves the write below to fail on its own.
    if (!folder.empty() && !std::filesystem::exists(std::filesystem::symlink_status(folder, error))) {
        TLOG_INFO("Creating tavrin folder");
        std::filesystem::create_directories(folder, error);
        if (error) {
            TCONSOLE("Error: Create folder failed {}", folder.string());
        }
    }
    // printers() copies the map under the lock, so the file gets a consistent snapshot even if
    // entries change meanwhile.
    const bool written = file_.write(PlistValue(printers()));
    if (!written) {
        TLOG_INFO("Error writing file: {}", path());
        load();  // what is on disk
    }
    announceChanges();
    // Observers hear the failure only when SettingsFile says its reason differs from the last one,
    // and only after the reload above.
    if (!written && file_.writeFailureIsNews()) {
        observers_.announce(
            [this](PrinterListObserver& observer) { observer.printerListWriteDidFail(*this); });
    }
    return written;
}

std::optional<std::string> PrinterList::moveFileAside() {
    auto moved = file_.moveAside();
    if (moved) {
        readPrinterList();
    }
    return moved;
}

bool PrinterList::addPrinterToList(const std::string& name, const PrinterConfig& printerConfig) {
    // The record's dictionary is copied before the list's lock is taken; nothing is written or
    // announced.
    PlistValue parameters(printerConfig.printerParameters());
    std::lock_guard lock(mutex_);
    printers_.insert_or_assign(name, std::move(parameters));
    return true;
}

void PrinterList::removePrinterFromList(const std::string& name) {
    bool removed = false;
    {
        std::lock_guard lock(mutex_);
        removed = printers_.erase(name) > 0;
    }
    if (removed) {
        TLOG_INFO("{} is in list, removing it", name);
    } else {
        TLOG_INFO("\"{}\" is not in list. I am not doing anything.", name);
    }
}

std::vector<std::string> PrinterList::getPrinterNames() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> names;
    names.reserve(printers_.size());
    for (const auto& entry : printers_) {
        names.push_back(entry.first);  // the map keeps byte order
    }
    return names;
}

std::shared_ptr<PrinterConfig> PrinterList::getPrinterConfigByName(const std::string& name) const {
    {
        std::lock_guard lock(mutex_);
        auto found = printers_.find(name);
        if (found != printers_.end() && found->second.isDictionary()) {
            // Each call builds a fresh record, so edits to it reach the catalogue only through
            // addPrinterToList().
            return PrinterConfig::createWithParameters(*found->second.asDictionary());
        }
    }
    TCONSOLE("Error getting PrinterConfig by name: {}", name);
    return nullptr;
}

bool PrinterList::isPrinterInList(const std::string& name) const {
    std::lock_guard lock(mutex_);
    return printers_.contains(name);
}

PlistValue::Dictionary PrinterList::printers() const {
    std::lock_guard lock(mutex_);
    return printers_;
}

void PrinterList::announceChanges() {
    observers_.announce([this](PrinterListObserver& observer) { observer.printerListDidChange(*this); });
}

}  // namespace tavrin
