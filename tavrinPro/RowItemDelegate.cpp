/*
 * Draws each cell as the base delegate does, but without a focus frame.
 */
#include "tavrinPro/RowItemDelegate.h"

namespace tavrin {

void RowItemDelegate::initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const {
    QStyledItemDelegate::initStyleOption(option, index);
    // Only the focus flag is cleared; selection and other states stay as the base set them.
    option->state &= ~QStyle::State_HasFocus;
}

}  // namespace tavrin
