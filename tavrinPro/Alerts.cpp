/*
 * Gives Qt message boxes a shared look and builds the application's warning sheets. style() finds
 * the box's labels by object name, bolds the message and widens the informative text. sheet()
 * builds a self-deleting box with one accept button and styles it. openAddress() tries the
 * platform opener and shows such a sheet when it fails.
 */
#include "tavrinPro/Alerts.h"

#include <QLabel>

#include "common/Log.h"
#include "platform/apps/Workspace.h"

namespace tavrin {

void Alerts::style(QMessageBox& alert) {
    // When no child has this name, that step is skipped and the box keeps Qt's look.
    if (auto* label = alert.findChild<QLabel*>(QStringLiteral("qt_msgbox_label"))) {
        QFont font = label->font();
        font.setBold(true);
        label->setFont(font);
    }
    if (auto* label = alert.findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel"))) {
        label->setMinimumWidth(320);
    }
}

QMessageBox* Alerts::sheet(QWidget* window, QMessageBox::Icon icon, const QString& message,
                           const QString& informative, const QString& button) {
    auto* sheet = new QMessageBox(icon, QLatin1String(kTitle), message, QMessageBox::NoButton, window);
    // Plain text, so an address containing '<' or '&' shows literally.
    sheet->setTextFormat(Qt::PlainText);
    sheet->setInformativeText(informative);
    sheet->addButton(button, QMessageBox::AcceptRole);
    // The box deletes itself once closed; callers must not keep the pointer past that.
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    sheet->setWindowModality(window ? Qt::WindowModal : Qt::ApplicationModal);
    style(*sheet);
    return sheet;
}

bool Alerts::openAddress(QWidget* window, const QString& url) {
    std::string error;
    if (platform::Workspace::openUrl(url.toStdString(), &error)) {
        return true;
    }
    TLOG_INFO("Could not open {}: {}", url.toStdString(), error);
    // An empty error text gets a fallback reason, so the sheet never ends in an empty clause.
    const QString reason = QString::fromStdString(error.empty() ? "no application handles it" : error);
    auto* alert =
        sheet(window, QMessageBox::Warning, QStringLiteral("The address %1 could not be opened.").arg(url),
              QStringLiteral("Nothing could open it: %1.").arg(reason));
    alert->setObjectName(QStringLiteral("openFailedAlert"));
    // open() returns at once; the function answers false without waiting for the sheet.
    alert->open();
    return false;
}

}  // namespace tavrin
