#pragma once

#include <QAbstractTableModel>
#include <QStringList>

class QTableView;

namespace tavrin {

class AssistantController;

/// One of the assistant's printer tables. Holds nothing: it asks the assistant for the row count and
/// for every cell on every call, by the table and the column's identifier ("statusImage",
/// "printerName", "status").
class AssistantPrinterTableModel : public QAbstractTableModel {
    Q_OBJECT

public:
    AssistantPrinterTableModel(AssistantController& assistant, QStringList columnIdentifiers,
                               QStringList columnTitles, QObject* parent = nullptr);

    /// The table this model serves, as the assistant knows it.
    void setTableView(QTableView* table) { table_ = table; }
    QTableView* tableView() const { return table_; }
    const QStringList& columnIdentifiers() const { return identifiers_; }

    /// The assistant's printers changed: every view asks again.
    void reloadData();

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

private:
    AssistantController& assistant_;
    QStringList identifiers_;
    QStringList titles_;
    QTableView* table_ = nullptr;
};

}  // namespace tavrin
