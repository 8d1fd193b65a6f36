#include "tavrinPro/PrinterTableModel.h"

#include "platform/text/DisplayText.h"
#include "tavrinPro/TavrinConfigurationController.h"
#include "tavrinPro/TavrinConfigurationControllerDelegate.h"

namespace tavrin {

namespace {

// A catalogue value as one line of plain text, as it is stored (no reordering by direction controls).
QString plainLine(const QString& text) {
    return QString::fromStdString(platform::displayText(text.toStdString()));
}

}  // namespace

PrinterTableModel::PrinterTableModel(TavrinConfigurationController& window)
    : QAbstractTableModel(&window), window_(window) {}

QString PrinterTableModel::columnIdentifier(int column) {
    switch (column) {
        case enableSharingColumn:
            return QLatin1String(kEnableSharing);
        case printerNameColumn:
            return QLatin1String(kPrinterName);
        default:
            return {};
    }
}

void PrinterTableModel::reload() {
    beginResetModel();
    endResetModel();
}

int PrinterTableModel::rowCount(const QModelIndex& parent) const {
    if (parent.isValid() || !window_.delegate()) {
        return 0;
    }
    return static_cast<int>(window_.delegate()->printerNames().size());
}

int PrinterTableModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : columnCount_;
}

QVariant PrinterTableModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid()) {
        return {};
    }
    const QString identifier = columnIdentifier(index.column());
    if (index.column() == enableSharingColumn && role == Qt::CheckStateRole) {
        const QVariant value = window_.objectValueForTableColumn(identifier, index.row());
        return value.isValid() ? QVariant(value.toInt() != 0 ? Qt::Checked : Qt::Unchecked) : QVariant();
    }
    if (index.column() == printerNameColumn && role == Qt::DisplayRole) {
        const QVariant name = window_.objectValueForTableColumn(identifier, index.row());
        return name.isValid() ? plainLine(name.toString()) : name;
    }
    if (role == Qt::ToolTipRole) {
        // Qt shows a tooltip that looks like markup as rich text: the summary, which holds folder,
        // application and queue names, is escaped inside markup of its own so that it shows literally.
        const QString summary = window_.printerSummaryForRow(index.row());
        if (summary.isEmpty()) {
            return {};
        }
        return QStringLiteral("<p style=\"white-space:pre\">%1</p>").arg(plainLine(summary).toHtmlEscaped());
    }
    return {};
}

bool PrinterTableModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    if (!index.isValid()) {
        return false;
    }
    if (index.column() == enableSharingColumn && role == Qt::CheckStateRole) {
        const bool shared = value.toInt() == Qt::Checked;
        window_.setObjectValueForTableColumn(shared ? 1 : 0, columnIdentifier(index.column()), index.row());
        return true;
    }
    if (role == Qt::EditRole) {
        window_.setObjectValueForTableColumn(value, columnIdentifier(index.column()), index.row());
    }
    return false;
}

Qt::ItemFlags PrinterTableModel::flags(const QModelIndex& index) const {
    if (!index.isValid()) {
        return Qt::NoItemFlags;
    }
    Qt::ItemFlags flags = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    if (index.column() == enableSharingColumn) {
        flags |= Qt::ItemIsUserCheckable;
    }
    return flags;
}

QVariant PrinterTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) {
        return {};
    }
    switch (section) {
        case enableSharingColumn:
            return tr("Share");
        case printerNameColumn:
            return tr("Printer");
        default:
            return {};
    }
}

}  // namespace tavrin
