#include "tavrinPro/LinkLabel.h"

#include <QApplication>
#include <QColor>
#include <QLabel>

#include "tavrinPro/Alerts.h"

namespace tavrin {

void LinkLabel::setLink(QLabel* field, const QString& shownText, const QString& linkText) {
    // The link blue; on a dark window it is lightened, as that blue cannot be read there.
    QColor linkColour = QColor::fromRgbF(0.1f, 0.1f, 1.0f, 1.0f);
    if (field->palette().color(QPalette::Window).lightnessF() < 0.5) {
        linkColour = QColor::fromHslF(linkColour.hslHueF(), 1.0f, 0.75f);
    }
    field->setTextFormat(Qt::RichText);
    field->setText(QStringLiteral("<a href=\"%1\" style=\"color: %2; text-decoration: underline;\">%3</a>")
                       .arg(linkText.toHtmlEscaped(), linkColour.name(), shownText.toHtmlEscaped()));
    field->setAlignment(Qt::AlignCenter);
    QFont font = QApplication::font();
    font.setPointSizeF(font.pointSizeF() * 11.0 / 13.0);
    field->setFont(font);
    field->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
    // Links open through the platform's opener, which says so when nothing could open them.
    field->setOpenExternalLinks(false);
    QObject::disconnect(field, &QLabel::linkActivated, nullptr, nullptr);
    QObject::connect(field, &QLabel::linkActivated, field,
                     [field](const QString& link) { Alerts::openAddress(field->window(), link); });
    field->setToolTip(linkText.toHtmlEscaped());
}

}  // namespace tavrin
