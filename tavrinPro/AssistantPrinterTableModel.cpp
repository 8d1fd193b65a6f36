/*
 * A table model with no cache: each row count and cell is fetched from the AssistantController on
 * demand, keyed by the QTableView set through setTableView and the column's identifier. Each view
 * is refreshed only by a model reset.
 */
#include "tavrinPro/AssistantPrinterTableModel.h"

#include <QPixmap>

#include "platform/text/DisplayText.h"
#include "tavrinPro/AssistantController.h"

namespace tavrin {

AssistantPrinterTableModel::AssistantPrinterTableModel(AssistantController& assistant,
                                                       QStringList columnIdentifiers,
                                                       QStringList columnTitles, QObject* parent)
    : QAbstractTableModel(parent),
      assistant_(assistant),
      identifiers_(std::move(columnIdentifiers)),
      titles_(std::move(columnTitles)) {}

void AssistantPrinterTableModel::reloadData() {
    // No data changes between begin and end, since the model stores no rows; the reset only makes
    // every attached view ask rowCount and data again.
    beginResetModel();
    endResetModel();
}

int AssistantPrinterTableModel::rowCount(const QModelIndex& parent) const {
    // A table has no child rows, so any valid parent gets 0.
    return parent.isValid() ? 0 : assistant_.numberOfRowsInTableView(table_);
}

int AssistantPrinterTableModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(identifiers_.size());
}

QVariant AssistantPrinterTableModel::data(const QModelIndex& index, int role) const {
    // Identifiers set the column count, so a column past them has no cell.
    if (!index.isValid() || index.column() >= identifiers_.size()) {
        return {};
    }
    const QString& identifier = identifiers_.at(index.column());
    const bool image = identifier == AssistantController::statusImageColumn;
    // The status image column answers only DecorationRole and the other columns only DisplayRole;
    // a DisplayRole request on "statusImage" returns an empty QVariant, so no text is drawn over
    // the icon.
    if ((image && role != Qt::DecorationRole) || (!image && role != Qt::DisplayRole)) {
        return {};
    }
    QVariant value = assistant_.objectValueForTableColumn(table_, identifier, index.row());
    if (value.typeId() == QMetaType::QString) {
        // Advertised names come from the network: shown as one plain line, in their stored order.
        return QString::fromStdString(platform::displayText(value.toString().toStdString()));
    }
    // Values that are not strings, such as the status icon, pass through unchanged.
    return value;
}

QVariant AssistantPrinterTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
    // Only horizontal headers get a title; if titles_ is shorter than identifiers_, the extra
    // columns get no header text.
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 ||
        section >= titles_.size()) {
        return {};
    }
    return titles_.at(section);
}

Qt::ItemFlags AssistantPrinterTableModel::flags(const QModelIndex& index) const {
    // Every row may be selected; a selection has no effect.
    return index.isValid() ? Qt::ItemIsEnabled | Qt::ItemIsSelectable : Qt::NoItemFlags;
}

}  // namespace tavrin
