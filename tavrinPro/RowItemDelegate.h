#pragma once

#include <QStyledItemDelegate>

namespace tavrin {

/// Paints the cells of a table whose rows are selected whole: the selected row shows the selection,
/// and no cell draws a focus frame of its own (which would mark a lone cell, such as the check box's,
/// as if it were what is selected).
class RowItemDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

protected:
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override;
};

}  // namespace tavrin
