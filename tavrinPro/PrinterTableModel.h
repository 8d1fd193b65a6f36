#pragma once

#include <QAbstractTableModel>
#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tavrin {

class PrinterConfig;

/// The printer table's model: one row per catalogue printer, a sharing check box and the printer's
/// name. It owns its rows: the names in catalogue order, each with its sharing state and its summary
/// once a view has asked for them (fetched from the record source on first use, so a large catalogue
/// costs only the rows shown). setPrinterNames() brings the rows to a new catalogue and announces what
/// changed row by row (rowsInserted, rowsRemoved, dataChanged) rather than resetting the table.
///
/// A click on a check box or an edit is not applied here: the model passes it on as editRequested,
/// and the owner edits the catalogue and hands the model the result.
class PrinterTableModel : public QAbstractTableModel {
    Q_OBJECT

public:
    /// Column identifiers of the table.
    static constexpr const char* kEnableSharing = "enableSharing";
    static constexpr const char* kPrinterName = "printerName";
    enum Column { enableSharingColumn = 0, printerNameColumn = 1, columnCount_ = 2 };

    /// A new record of the named printer, or nullptr when the catalogue holds none.
    using RecordSource = std::function<std::shared_ptr<PrinterConfig>(const std::string& name)>;

    explicit PrinterTableModel(RecordSource source, QObject* parent = nullptr);

    /// The identifier of a column ("enableSharing", "printerName"; empty for any other).
    static QString columnIdentifier(int column);

    /// A one-line description of the printer for its tooltip (what it does with a job); empty for a
    /// record of no known type.
    static QString summaryOf(const PrinterConfig& record);

    /// Brings the rows to `names` (the catalogue's names, in its order): rows of names that are gone are
    /// removed and new names inserted, in runs; a kept row whose shown values changed is announced with
    /// dataChanged. Linear in the number of names; a change too scattered to announce in runs resets
    /// the model instead. A call from a reaction to its own announcements does nothing.
    void setPrinterNames(const std::vector<std::string>& names);

    /// The row's printer name, or nothing for a row out of range.
    std::optional<std::string> nameAt(int row) const;
    /// The row of the named printer, or -1.
    int rowOf(const std::string& name) const;
    /// Whether the row's printer is shared, or nothing for a row out of range or without a record.
    std::optional<bool> isSharedAt(int row) const;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

signals:
    /// A view set the value of a cell: `value` is 1 or 0 for the check box (from a click), or the
    /// edited value; `identifier` names the column.
    void editRequested(const QVariant& value, const QString& identifier, int row);

private:
    /// What a row shows besides its name, as its record gave it.
    struct Details {
        bool hasRecord = false;
        bool shared = false;
        QString summary;
        bool operator==(const Details&) const = default;
    };
    struct Row {
        std::string name;
        mutable std::optional<Details> details;  // fetched when first asked for
    };

    Details fetchDetails(const std::string& name) const;
    const Details* detailsAt(int row) const;

    RecordSource source_;
    std::vector<Row> rows_;
    bool updating_ = false;  // within setPrinterNames: a view's reaction that asks again changes nothing
};

}  // namespace tavrin
