/*
 * Adapts Qt's page-setup dialog by finding its internal widgets by object name. It hides the unit
 * and pages-per-sheet controls, fills the fields from the printer's layout, and on accept rebuilds
 * a layout from the fields in points. If a named widget is missing, that step does nothing.
 */
#include "tavrinPro/PageSetupSheet.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QGroupBox>
#include <QLocale>
#include <QPrinter>
#include <QPushButton>
#include <QRadioButton>

namespace tavrin {

namespace {

// The length of one unit of the margin fields, in points.
double pointsPerUnit(QPageLayout::Unit unit) {
    // Example: a 10 mm field is 10 × 72 / 25.4 ≈ 28.35 points.
    switch (unit) {
        case QPageLayout::Millimeter:
            return 72.0 / 25.4;
        case QPageLayout::Inch:
            return 72.0;
        case QPageLayout::Pica:
            return 12.0;
        case QPageLayout::Didot:
            return 1.07;
        case QPageLayout::Cicero:
            return 12.84;
        default:
            // Points and any other unit count as one point each.
            return 1.0;
    }
}

// The unit of the sheet's length fields, as its unit menu shows it (Qt lists the units in their order).
QPageLayout::Unit shownUnit(const QComboBox* units) {
    // Items without data fall back to casting the menu's index to the enum.
    return units->currentData().isValid() ? units->currentData().value<QPageLayout::Unit>()
                                          : static_cast<QPageLayout::Unit>(units->currentIndex());
}

}  // namespace

PageSetupSheet::PageSetupSheet(QPrinter* printer, QWidget* parent) : QPageSetupDialog(printer, parent) {
    // The sheet blocks only its parent window, not the whole application.
    setWindowModality(Qt::WindowModal);
    // Pages per sheet is no setting a printer of ours keeps.
    for (auto* group : findChildren<QGroupBox*>()) {
        // The group is recognised by the combo box it contains; a group without it stays visible.
        if (group->findChild<QComboBox*>(QStringLiteral("pagesPerSheetCombo"))) {
            group->hide();
        }
    }
    // Lengths in the user's units, inches or millimetres; the unit menu goes, as Qt's fields do not
    // follow a change of unit.
    if (auto* units = findChild<QComboBox*>(QStringLiteral("unitCombo"))) {
        const auto unit = QLocale().measurementSystem() == QLocale::ImperialUSSystem
                              ? QPageLayout::Inch
                              : QPageLayout::Millimeter;
        // If the menu has no item for that unit, the current unit stays.
        if (const int item = units->findData(QVariant::fromValue(unit)); item >= 0) {
            units->setCurrentIndex(item);
        }
        units->hide();
    }
    // Qt's fields start from the queue's defaults; show the printer's own layout in them.
    showLayout(printer->pageLayout());
    if (auto* buttons = findChild<QDialogButtonBox*>()) {
        if (QPushButton* ok = buttons->button(QDialogButtonBox::Ok)) {
            ok->setText(QStringLiteral("Save Print Settings"));
        }
    }
}

void PageSetupSheet::showLayout(const QPageLayout& layout) {
    auto* sizes = findChild<QComboBox*>(QStringLiteral("pageSizeCombo"));
    auto* units = findChild<QComboBox*>(QStringLiteral("unitCombo"));
    // Without Qt's size and unit widgets the fields are left as they are.
    if (!sizes || !units) {
        return;
    }
    for (int item = 0; item < sizes->count(); ++item) {
        const QPageSize size = sizes->itemData(item).value<QPageSize>();
        // The first equivalent size is selected; with no match the selection stays.
        if (size.isValid() && size.isEquivalentTo(layout.pageSize())) {
            sizes->setCurrentIndex(item);
            break;
        }
    }
    const char* orientation = layout.orientation() == QPageLayout::Landscape ? "landscape" : "portrait";
    if (auto* button = findChild<QRadioButton*>(QLatin1String(orientation))) {
        // click() emits clicked as well as toggling, so the dialog's handlers for the radio button
        // run too.
        button->click();
    }
    // The fields show the margins in the unit the sheet shows.
    const double scale = pointsPerUnit(shownUnit(units));
    const QMarginsF margins = layout.margins(QPageLayout::Point);
    const std::pair<const char*, double> fields[] = {{"topMargin", margins.top()},
                                                     {"bottomMargin", margins.bottom()},
                                                     {"leftMargin", margins.left()},
                                                     {"rightMargin", margins.right()}};
    for (const auto& [name, value] : fields) {
        if (auto* field = findChild<QDoubleSpinBox*>(QLatin1String(name))) {
            // Example: a 72-point top margin shows as 1.0 with inches and as 25.4 with
            // millimetres.
            field->setValue(value / scale);
        }
    }
}

QPageLayout PageSetupSheet::chosenLayout() const {
    // Starting from the printer's layout keeps whatever the fields do not set; printer() is not
    // const in QPageSetupDialog, which is why the const_cast is needed.
    QPageLayout layout = const_cast<PageSetupSheet*>(this)->printer()->pageLayout();
    auto* sizes = findChild<QComboBox*>(QStringLiteral("pageSizeCombo"));
    auto* units = findChild<QComboBox*>(QStringLiteral("unitCombo"));
    if (!sizes || !units) {
        return layout;
    }
    const double scale = pointsPerUnit(shownUnit(units));
    auto value = [this, scale](const char* name) {
        const auto* field = findChild<QDoubleSpinBox*>(QLatin1String(name));
        // A missing field counts as 0.
        return field ? field->value() * scale : 0.0;
    };
    QPageSize size = sizes->currentData().value<QPageSize>();
    // A custom size carries no QPageSize in its item, so the width and height fields are used
    // instead.
    if (!size.isValid()) {
        size = QPageSize(QSizeF(value("pageWidth"), value("pageHeight")), QPageSize::Point, QString(),
                         QPageSize::FuzzyMatch);
    }
    const auto* landscape = findChild<QRadioButton*>(QStringLiteral("landscape"));
    const auto* reverseLandscape = findChild<QRadioButton*>(QStringLiteral("reverseLandscape"));
    // Reverse landscape is stored as plain landscape.
    const bool isLandscape =
        (landscape && landscape->isChecked()) || (reverseLandscape && reverseLandscape->isChecked());
    // The field values are in points, so the layout has to use points before its margins are set.
    layout.setUnits(QPageLayout::Point);
    // The printer's minimum margins are kept when the paper changes.
    layout.setPageSize(size, layout.minimumMargins());
    layout.setOrientation(isLandscape ? QPageLayout::Landscape : QPageLayout::Portrait);
    layout.setMargins(
        QMarginsF(value("leftMargin"), value("topMargin"), value("rightMargin"), value("bottomMargin")));
    return layout;
}

void PageSetupSheet::done(int result) {
    if (result == QDialog::Accepted) {
        // Only an accept writes the layout; a rejected sheet leaves the printer unchanged.
        printer()->setPageLayout(chosenLayout());
    }
    // The base class still closes the sheet and reports the result.
    QPageSetupDialog::done(result);
}

}  // namespace tavrin
