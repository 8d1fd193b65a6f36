#pragma once

#include <QAbstractTableModel>

namespace tavrin {

class TavrinConfigurationController;

/// The printer table's model: one row per catalogue printer, a sharing check box and the printer's
/// name. It keeps nothing: every call asks the window, which asks its delegate afresh, so the table
/// always shows the catalogue as it is now.
class PrinterTableModel : public QAbstractTableModel {
    Q_OBJECT

public:
    /// Column identifiers of the table.
    static constexpr const char* kEnableSharing = "enableSharing";
    static constexpr const char* kPrinterName = "printerName";
    enum Column { enableSharingColumn = 0, printerNameColumn = 1, columnCount_ = 2 };

    explicit PrinterTableModel(TavrinConfigurationController& window);

    /// The identifier of a column ("enableSharing", "printerName"; empty for any other).
    static QString columnIdentifier(int column);

    /// Tells the views to ask for everything again (the window's reloadData).
    void reload();

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

private:
    TavrinConfigurationController& window_;
};

}  // namespace tavrin
