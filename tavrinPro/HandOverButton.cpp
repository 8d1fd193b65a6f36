/*
 * The cursor is set once, at construction.
 */
#include "tavrinPro/HandOverButton.h"

namespace tavrin {

HandOverButton::HandOverButton(QWidget* parent) : QPushButton(parent) {
    setCursor(Qt::PointingHandCursor);
}

}  // namespace tavrin
