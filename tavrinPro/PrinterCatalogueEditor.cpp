#include "tavrinPro/PrinterCatalogueEditor.h"

#include <QDir>
#include <QFileInfo>
#include <QString>

#include "common/PrinterConfig.h"
#include "platform/apps/DesktopApplications.h"
#include "platform/text/Trim.h"
#include "tavrinPro/TavrinConfigurationControllerDelegate.h"

namespace tavrin {

namespace {

// The last component of a path (trailing slashes ignored), as a file name.
QString lastPathComponent(const QString& path) {
    return QFileInfo(QDir::cleanPath(path)).fileName();
}

// A file name without its last extension; a leading dot starts no extension (".hidden" stays).
QString deletingPathExtension(const QString& fileName) {
    const qsizetype dot = fileName.lastIndexOf(QLatin1Char('.'));
    return dot > 0 ? fileName.left(dot) : fileName;
}

// What a printer delivers to: its type and the folder, application or queue of that type.
std::string targetOf(const PrinterConfig& record) {
    const auto parameters = record.printerParameters();
    const auto type = parameters.find(PrinterConfig::kType);
    std::string target =
        type != parameters.end() && type->second.asString() ? *type->second.asString() : std::string();
    target += '\n';
    if (record.isSaveToFileType()) {
        target += record.folder().value_or("");
    } else if (record.isOpenWithAppType()) {
        target += record.app().value_or("");
    } else {
        target += record.queueName().value_or("");
    }
    return target;
}

}  // namespace

PrinterCatalogueEditor::PrinterCatalogueEditor(TavrinConfigurationControllerDelegate& catalogue)
    : catalogue_(catalogue) {}

std::string PrinterCatalogueEditor::catalogueKey(const std::string& name) {
    return std::string(platform::trimWhitespace(name));
}

std::string PrinterCatalogueEditor::saveInFolderName(const std::string& folderPath) {
    return "Save in folder " +
           deletingPathExtension(lastPathComponent(QString::fromStdString(folderPath))).toStdString();
}

std::string PrinterCatalogueEditor::applicationOfPath(const std::string& path) {
    return lastPathComponent(QString::fromStdString(path)).toStdString();
}

std::string PrinterCatalogueEditor::openWithApplicationName(const std::string& path, bool bundle) {
    // A desktop entry is named as the user knows it ("Document Viewer"), not by its file name; APP
    // keeps the file name, which the daemon resolves.
    std::string shown = bundle ? std::string() : platform::DesktopApplications::displayNameOfEntry(path);
    if (shown.empty()) {
        shown = deletingPathExtension(QString::fromStdString(applicationOfPath(path))).toStdString();
    }
    return "Open with " + shown;
}

std::string PrinterCatalogueEditor::freeName(const std::string& name, const PrinterConfig& record) const {
    const std::string target = targetOf(record);
    for (int number = 1;; ++number) {
        std::string candidate = number == 1 ? name : name + " " + std::to_string(number);
        const std::string key = catalogueKey(candidate);
        if (!catalogue_.isPrinterInList(key)) {
            return candidate;
        }
        const auto existing = catalogue_.getPrinterConfigByName(key);
        if (existing && targetOf(*existing) == target) {
            return candidate;
        }
    }
}

void PrinterCatalogueEditor::addShared(const std::string& name, PrinterConfig& record) {
    record.setSharing(true);
    catalogue_.addPrinterWithName(name, record.archivedData(), true);
}

void PrinterCatalogueEditor::replace(const std::string& name, const PrinterConfig& record) {
    const std::string archive = record.archivedData();
    catalogue_.removePrinterWithName(name, false);
    catalogue_.addPrinterWithName(name, archive, true);
}

bool PrinterCatalogueEditor::isNameTaken(const std::string& newName) const {
    // A name that only the trimming makes equal to another printer's is taken as well.
    const std::string key = catalogueKey(newName);
    return catalogue_.isPrinterInList(newName) || (!key.empty() && catalogue_.isPrinterInList(key));
}

std::optional<std::string> PrinterCatalogueEditor::rename(const std::string& oldName,
                                                          const std::string& newName) {
    const std::string key = catalogueKey(newName);
    // A name of blanks alone is as empty as no name.
    if (key.empty() || newName == oldName) {
        return std::nullopt;
    }
    const auto record = catalogue_.getPrinterConfigByName(oldName);
    if (!record) {
        return std::nullopt;
    }
    catalogue_.removePrinterWithName(oldName, false);
    record->rename(newName);
    catalogue_.addPrinterWithName(newName, record->archivedData(), true);
    return key;
}

std::shared_ptr<PrinterConfig> PrinterCatalogueEditor::makeCopy(const std::string& name,
                                                                const PrinterConfig& local,
                                                                std::string& copyName) const {
    auto copy = PrinterConfig::createCopyPrinterWithName(std::nullopt, local.queueName());
    copyName = freeName("Copy of " + name, *copy);
    copy->rename(copyName);
    return copy;
}

}  // namespace tavrin
