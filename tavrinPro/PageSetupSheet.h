#pragma once

#include <QPageLayout>
#include <QPageSetupDialog>

class QPrinter;

namespace tavrin {

/// The print-settings sheet of a queue's printer: Qt's page-setup dialog (paper size, orientation,
/// margins) as a window-modal sheet whose default button reads "Save Print Settings". Accepting it
/// puts the chosen page layout on the printer, also when the sheet was opened with open() (Qt's own
/// dialog updates the printer only from exec()).
class PageSetupSheet : public QPageSetupDialog {
    Q_OBJECT

public:
    PageSetupSheet(QPrinter* printer, QWidget* parent);

    /// Shows the layout in the sheet's fields: paper size (when the queue offers it), orientation,
    /// margins.
    void showLayout(const QPageLayout& layout);

    /// The layout the sheet's fields show now.
    QPageLayout chosenLayout() const;

    void done(int result) override;
};

}  // namespace tavrin
