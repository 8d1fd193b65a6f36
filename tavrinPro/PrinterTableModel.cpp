/*
 * Keeps the printer table's rows as a vector of names. Each row caches details (record present,
 * sharing state, summary) that are fetched from the record source the first time a view asks for
 * that row's check state or tooltip. setPrinterNames() compares the current names with the new
 * list and announces the difference as runs of removals and insertions, or resets when it cannot.
 * It then re-fetches the cached details of kept rows and announces the rows that changed. Check
 * box clicks and edits never change the rows here: setData() only emits editRequested, and the
 * rows change on the owner's next setPrinterNames().
 */
#include "tavrinPro/PrinterTableModel.h"

#include <QScopeGuard>
#include <algorithm>
#include <string_view>
#include <unordered_set>
#include <utility>

#include "common/PrinterConfig.h"
#include "platform/text/DisplayText.h"

namespace tavrin {

namespace {

// A catalogue value as one line of plain text, as it is stored (no reordering by direction controls).
QString plainLine(const QString& text) {
    return QString::fromStdString(platform::displayText(text.toStdString()));
}

// Converts a standard string to a QString; used for record values and row names.
QString qs(const std::string& text) {
    return QString::fromStdString(text);
}

// Beyond this many runs of inserted or removed rows a reset costs the views less than the announcements.
constexpr size_t kMaxAnnouncedRuns = 64;

}  // namespace

// The source may be empty; fetchDetails() then treats every name as having no record.
PrinterTableModel::PrinterTableModel(RecordSource source, QObject* parent)
    : QAbstractTableModel(parent), source_(std::move(source)) {}

// These identifiers go out with editRequested so that the owner knows which column a view edited.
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

// The type checks run in order and the first match wins, so a record that reports several types
// gets the save-to-file text first.
QString PrinterTableModel::summaryOf(const PrinterConfig& record) {
    if (record.isSaveToFileType()) {
        return QStringLiteral("Saves each job as a PDF file in %1").arg(qs(record.folder().value_or("")));
    }
    if (record.isOpenWithAppType()) {
        const std::string app = record.app().value_or("");
        // An exact comparison: "Preview.app" would fall through to the generic text naming the
        // application.
        if (app == "preview.app") {
            return QStringLiteral("Opens each job in the PDF viewer");
        }
        if (app == "mail.app") {
            return QStringLiteral("Attaches each job as a PDF to a new mail");
        }
        return QStringLiteral("Opens each job as a PDF with %1").arg(qs(app));
    }
    if (record.isLocalPrinterType() || record.isCopyPrinterType()) {
        return QStringLiteral("Prints on the queue %1").arg(qs(record.queueName().value_or("")));
    }
    // An empty summary makes data() return no tooltip at all.
    return {};
}

PrinterTableModel::Details PrinterTableModel::fetchDetails(const std::string& name) const {
    Details details;
    // With an empty source, or a null record, the defaults stay: no record, not shared, empty
    // summary.
    if (const auto record = source_ ? source_(name) : nullptr) {
        details.hasRecord = true;
        details.shared = record->isSharingEnabled();
        details.summary = summaryOf(*record);
    }
    return details;
}

// The pointer points into rows_ and stays valid only until the next call of setPrinterNames().
const PrinterTableModel::Details* PrinterTableModel::detailsAt(int row) const {
    if (row < 0 || static_cast<size_t>(row) >= rows_.size()) {
        return nullptr;
    }
    const Row& entry = rows_[static_cast<size_t>(row)];
    // Details are fetched once per row and then cached; the field is mutable so that const
    // accessors such as data() can fill it.
    if (!entry.details) {
        entry.details = fetchDetails(entry.name);
    }
    return &*entry.details;
}

void PrinterTableModel::setPrinterNames(const std::vector<std::string>& names) {
    // While rows are being inserted, removed or changed, a view's slot that calls back in gets an
    // immediate return and leaves the plan in progress intact.
    if (updating_) {
        return;
    }
    updating_ = true;
    // The guard clears the flag on every return, including the reset path.
    const auto done = qScopeGuard([this] { updating_ = false; });
    // Plan the edit as runs of removed and inserted rows between the names both lists keep, which
    // stay in the same order (the catalogue has one order); anything else is reset.
    struct Run {
        bool insert;
        int position;
        size_t first;  // in `names` for an insertion
        size_t count;
    };
    std::vector<std::string> oldNames;
    oldNames.reserve(rows_.size());
    for (const Row& row : rows_) {
        oldNames.push_back(row.name);
    }
    const std::unordered_set<std::string_view> newSet(names.begin(), names.end());
    const std::unordered_set<std::string_view> oldSet(oldNames.begin(), oldNames.end());
    std::vector<Run> runs;
    // A duplicate name makes a set smaller than its list, and duplicates cannot be matched one to
    // one, so the model is reset.
    bool orderly = newSet.size() == names.size() && oldSet.size() == oldNames.size();
    size_t i = 0;
    size_t j = 0;
    int position = 0;
    while (orderly && (i < oldNames.size() || j < names.size())) {
        // Same name at both cursors: the row is kept, and its position in the table moves one past
        // it.
        if (i < oldNames.size() && j < names.size() && oldNames[i] == names[j]) {
            ++i;
            ++j;
            ++position;
        } else if (i < oldNames.size() && !newSet.contains(oldNames[i])) {
            const size_t start = i;
            while (i < oldNames.size() && !newSet.contains(oldNames[i])) {
                ++i;
            }
            runs.push_back({false, position, start, i - start});
        } else if (j < names.size() && !oldSet.contains(names[j])) {
            const size_t start = j;
            while (j < names.size() && !oldSet.contains(names[j])) {
                ++j;
            }
            runs.push_back({true, position, start, j - start});
            position += static_cast<int>(j - start);
        } else {
            orderly = false;
        }
        // Past 64 runs the plan is dropped and the model is reset.
        if (runs.size() > kMaxAnnouncedRuns) {
            orderly = false;
        }
    }

    if (!orderly) {
        beginResetModel();
        rows_.clear();
        rows_.reserve(names.size());
        for (const std::string& name : names) {
            rows_.push_back({name, std::nullopt});
        }
        endResetModel();
        return;
    }

    // Each run's position counts the rows as they stand after the runs before it. Example: old [A,
    // B, C] and new [A, D, C] plan "remove 1 at 1" then "insert D at 1": [A, B, C] becomes [A, C]
    // and then [A, D, C].
    for (const Run& run : runs) {
        const int last = run.position + static_cast<int>(run.count) - 1;
        const auto at = rows_.begin() + run.position;
        if (run.insert) {
            beginInsertRows(QModelIndex(), run.position, last);
            std::vector<Row> inserted;
            inserted.reserve(run.count);
            for (size_t k = 0; k < run.count; ++k) {
                inserted.push_back({names[run.first + k], std::nullopt});
            }
            rows_.insert(at, std::make_move_iterator(inserted.begin()),
                         std::make_move_iterator(inserted.end()));
            endInsertRows();
        } else {
            beginRemoveRows(QModelIndex(), run.position, last);
            rows_.erase(at, at + static_cast<std::ptrdiff_t>(run.count));
            endRemoveRows();
        }
    }

    // A kept row shows what its record holds now: the rows a view has shown are asked again.
    for (size_t row = 0; row < rows_.size(); ++row) {
        Row& entry = rows_[row];
        // Rows never fetched, including every row just inserted, are skipped; they fetch fresh
        // details when first shown.
        if (!entry.details) {
            continue;
        }
        Details now = fetchDetails(entry.name);
        // The comparison covers all three fields, so a changed summary alone also counts as a
        // change.
        if (now != *entry.details) {
            entry.details = std::move(now);
            const int r = static_cast<int>(row);
            // Both columns are announced together, because the tooltip of either cell comes from
            // the same details.
            emit dataChanged(index(r, enableSharingColumn), index(r, printerNameColumn));
        }
    }
}

std::optional<std::string> PrinterTableModel::nameAt(int row) const {
    if (row < 0 || static_cast<size_t>(row) >= rows_.size()) {
        return std::nullopt;
    }
    return rows_[static_cast<size_t>(row)].name;
}

// A linear search that returns the first matching row; names are unique after a planned update.
int PrinterTableModel::rowOf(const std::string& name) const {
    const auto found =
        std::find_if(rows_.begin(), rows_.end(), [&name](const Row& row) { return row.name == name; });
    return found == rows_.end() ? -1 : static_cast<int>(found - rows_.begin());
}

std::optional<bool> PrinterTableModel::isSharedAt(int row) const {
    const Details* details = detailsAt(row);
    // A row without a record gives nothing rather than "not shared".
    if (!details || !details->hasRecord) {
        return std::nullopt;
    }
    return details->shared;
}

int PrinterTableModel::rowCount(const QModelIndex& parent) const {
    // A flat table: children of any valid index have no rows.
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int PrinterTableModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : columnCount_;
}

QVariant PrinterTableModel::data(const QModelIndex& index, int role) const {
    // A valid index has a non-negative row, so with this bound detailsAt() below cannot return
    // null.
    if (!index.isValid() || index.row() >= rowCount()) {
        return {};
    }
    if (index.column() == enableSharingColumn && role == Qt::CheckStateRole) {
        return detailsAt(index.row())->shared ? Qt::Checked : Qt::Unchecked;
    }
    if (index.column() == printerNameColumn && role == Qt::DisplayRole) {
        return plainLine(qs(rows_[static_cast<size_t>(index.row())].name));
    }
    if (role == Qt::ToolTipRole) {
        // Qt shows a tooltip that looks like markup as rich text: the summary, which holds folder,
        // application and queue names, is escaped inside markup of its own so that it shows literally.
        const QString& summary = detailsAt(index.row())->summary;
        if (summary.isEmpty()) {
            return {};
        }
        // The white-space style keeps the summary on one unwrapped line; escaping makes names
        // containing "<" or "&" show as typed.
        return QStringLiteral("<p style=\"white-space:pre\">%1</p>").arg(plainLine(summary).toHtmlEscaped());
    }
    return {};
}

bool PrinterTableModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    if (!index.isValid()) {
        return false;
    }
    // A click is reported as 1 or 0 and accepted; the check box shows the new state only after the
    // owner updates the catalogue and the rows are refreshed.
    if (index.column() == enableSharingColumn && role == Qt::CheckStateRole) {
        const bool shared = value.toInt() == Qt::Checked;
        emit editRequested(shared ? 1 : 0, columnIdentifier(index.column()), index.row());
        return true;
    }
    // Other roles are forwarded without touching the rows, so the call returns false.
    if (role == Qt::EditRole) {
        emit editRequested(value, columnIdentifier(index.column()), index.row());
    }
    return false;
}

Qt::ItemFlags PrinterTableModel::flags(const QModelIndex& index) const {
    if (!index.isValid()) {
        return Qt::NoItemFlags;
    }
    Qt::ItemFlags flags = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    // No cell sets ItemIsEditable, so standard views start no text editor; only the check box
    // column takes clicks.
    if (index.column() == enableSharingColumn) {
        flags |= Qt::ItemIsUserCheckable;
    }
    return flags;
}

QVariant PrinterTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
    // Vertical headers and non-display roles get nothing.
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
