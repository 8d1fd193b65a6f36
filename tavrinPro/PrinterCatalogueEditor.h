#pragma once

#include <memory>
#include <optional>
#include <string>

namespace tavrin {

class PrinterConfig;
class TavrinConfigurationControllerDelegate;

/// The configuration window's edits of the printer catalogue: the names it gives new printers, adding,
/// replacing, renaming and copying printers. Every edit goes through the window's delegate, which
/// writes the catalogue file and refreshes the window; this class logs nothing (the window's actions
/// log under their own names) and holds no state besides the delegate it is made for.
class PrinterCatalogueEditor {
public:
    explicit PrinterCatalogueEditor(TavrinConfigurationControllerDelegate& catalogue);

    /// The catalogue key the delegate makes of a printer name: the name trimmed of blanks.
    static std::string catalogueKey(const std::string& name);

    /// The base name of a printer that saves into `folderPath`: "Save in folder " and the folder's
    /// name without its extension (trailing slashes ignored).
    static std::string saveInFolderName(const std::string& folderPath);
    /// The base name of a printer that opens jobs with the application at `path` (a desktop entry, or
    /// an application bundle folder when `bundle`): "Open with " and the name the user knows it by.
    static std::string openWithApplicationName(const std::string& path, bool bundle);
    /// The application a printer for `path` names in its record: the last component of the path.
    static std::string applicationOfPath(const std::string& path);

    /// `name`, or the first of "name 2", "name 3"... that holds no printer of another target than
    /// `record` (a printer of the same target is replaced, as the catalogue keeps one per name).
    std::string freeName(const std::string& name, const PrinterConfig& record) const;

    /// Shares the record and hands it to the delegate under `name`, with writing.
    void addShared(const std::string& name, PrinterConfig& record);
    /// Stores the edited record of the printer `name` in place of the old one, with writing.
    void replace(const std::string& name, const PrinterConfig& record);

    /// Whether `newName` is taken: held by a printer as it stands or once trimmed (the unchanged name
    /// of the printer being renamed is taken as well).
    bool isNameTaken(const std::string& newName) const;
    /// Renames the printer `oldName` to `newName`. Nothing happens for a name of blanks alone, an
    /// unchanged name or a printer that is gone. Returns the printer's new key when it was renamed.
    std::optional<std::string> rename(const std::string& oldName, const std::string& newName);

    /// A copy of the local printer `name` (record `local`) under a free name ("Copy of <name>"), not
    /// yet added (addShared adds it); `copyName` receives its name.
    std::shared_ptr<PrinterConfig> makeCopy(const std::string& name, const PrinterConfig& local,
                                            std::string& copyName) const;

private:
    TavrinConfigurationControllerDelegate& catalogue_;
};

}  // namespace tavrin
