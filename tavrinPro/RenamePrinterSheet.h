#pragma once

#include <QDialog>
#include <memory>

class QLineEdit;
class QPushButton;

namespace Ui {
class RenamePrinterSheet;
}

namespace tavrin {

/// The rename sheet of the configuration window: the printer's current name and a field for the new
/// one. The sheet decides nothing: its Rename and Cancel buttons tell the window, which closes it.
/// Escape closes it like Cancel.
class RenamePrinterSheet : public QDialog {
    Q_OBJECT

public:
    explicit RenamePrinterSheet(QWidget* parent);
    ~RenamePrinterSheet() override;

    QLineEdit* currentNameField() const;
    QLineEdit* newNameField() const;
    QPushButton* renameButton() const;
    QPushButton* cancelButton() const;

private:
    std::unique_ptr<Ui::RenamePrinterSheet> ui_;
};

}  // namespace tavrin
