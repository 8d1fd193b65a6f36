#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>

namespace tavrin {

/// The print settings the user chose for a printer: the four page margins in points, the printer
/// (CUPS queue) to print on, and further settings by name, as CUPS option names and values (for
/// instance "sides" = "two-sided-long-edge"). A printer record keeps it as a keyed archive and restores
/// it whole. Not synchronised: build it on one thread, then only read it.
class PrintInfo {
public:
    static constexpr double kDefaultHorizontalMargin = 72.0;
    static constexpr double kDefaultVerticalMargin = 90.0;

    /// The platform defaults: 72 pt left and right, 90 pt top and bottom, no printer, no settings.
    PrintInfo() = default;

    /// Restores a print-settings archive made by archivedData(); nullptr when the bytes are no keyed
    /// archive of print settings.
    static std::shared_ptr<PrintInfo> createWithArchive(const std::string& data);

    /// The keyed archive (binary property list) whose root object is these settings.
    std::string archivedData() const;

    double leftMargin() const { return leftMargin_; }
    double rightMargin() const { return rightMargin_; }
    double topMargin() const { return topMargin_; }
    double bottomMargin() const { return bottomMargin_; }
    void setLeftMargin(double points) { leftMargin_ = points; }
    void setRightMargin(double points) { rightMargin_ = points; }
    void setTopMargin(double points) { topMargin_ = points; }
    void setBottomMargin(double points) { bottomMargin_ = points; }

    /// The printer's queue name; nothing when no printer is set.
    const std::optional<std::string>& printerName() const { return printerName_; }
    void setPrinterName(std::optional<std::string> name) { printerName_ = std::move(name); }

    /// Further settings by name ("sides", "media", ...).
    const std::map<std::string, std::string>& settings() const { return settings_; }
    std::optional<std::string> setting(const std::string& name) const;
    void setSetting(const std::string& name, std::string value) { settings_[name] = std::move(value); }

    /// A one-line text of the settings for reports, e.g.
    /// "{printer = Office; margins = 72 72 90 90; sides = two-sided-long-edge}".
    std::string description() const;

    bool operator==(const PrintInfo&) const = default;

private:
    double leftMargin_ = kDefaultHorizontalMargin;
    double rightMargin_ = kDefaultHorizontalMargin;
    double topMargin_ = kDefaultVerticalMargin;
    double bottomMargin_ = kDefaultVerticalMargin;
    std::optional<std::string> printerName_;
    std::map<std::string, std::string> settings_;
};

}  // namespace tavrin
