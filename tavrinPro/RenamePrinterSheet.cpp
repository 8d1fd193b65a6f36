/*
 * Builds the rename dialog from its generated form, bolds its title and makes it window-modal. The
 * accessors hand out the form's fields and buttons so that the owning window can fill them and
 * react to clicks.
 */
#include "tavrinPro/RenamePrinterSheet.h"

#include "ui_RenamePrinterSheet.h"

namespace tavrin {

RenamePrinterSheet::RenamePrinterSheet(QWidget* parent)
    : QDialog(parent), ui_(std::make_unique<Ui::RenamePrinterSheet>()) {
    ui_->setupUi(this);
    QFont title = ui_->sheetTitle->font();
    title.setBold(true);
    ui_->sheetTitle->setFont(title);
    // Window-modal blocks only the parent window, not the rest of the application.
    setWindowModality(Qt::WindowModal);
}

RenamePrinterSheet::~RenamePrinterSheet() = default;

QLineEdit* RenamePrinterSheet::currentNameField() const {
    return ui_->currentVirtualPrinterNameField;
}

QLineEdit* RenamePrinterSheet::newNameField() const {
    return ui_->theNewVirtualPrinterNameField;
}

QPushButton* RenamePrinterSheet::renameButton() const {
    return ui_->renameButton;
}

QPushButton* RenamePrinterSheet::cancelButton() const {
    return ui_->cancelButton;
}

}  // namespace tavrin
