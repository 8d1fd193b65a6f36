#pragma once

#include <QPushButton>

namespace tavrin {

/// A push button that shows the pointing-hand cursor over its whole area, whatever its size: the cursor
/// belongs to the widget, so it follows every resize.
class HandOverButton : public QPushButton {
    Q_OBJECT

public:
    explicit HandOverButton(QWidget* parent = nullptr);
};

}  // namespace tavrin
