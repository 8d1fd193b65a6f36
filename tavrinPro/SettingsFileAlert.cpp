#include "tavrinPro/SettingsFileAlert.h"

#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <filesystem>

namespace tavrin {

namespace {

QString nameOf(const std::string& path) {
    return QString::fromStdString(std::filesystem::path(path).filename().string());
}

// Bold message, an informative text that is not wrapped to a sliver; as the application's other
// alerts.
QMessageBox* makeAlert(QWidget* window, QMessageBox::Icon icon, const QString& message,
                       const QString& detail) {
    auto* alert = new QMessageBox(icon, QStringLiteral("tavrin"), message, QMessageBox::NoButton, window);
    alert->setInformativeText(detail);
    if (auto* label = alert->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"))) {
        QFont font = label->font();
        font.setBold(true);
        label->setFont(font);
    }
    if (auto* label = alert->findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel"))) {
        label->setMinimumWidth(360);
    }
    return alert;
}

void showSheet(QWidget* window, const QString& message, const QString& detail) {
    QMessageBox* sheet = makeAlert(window, QMessageBox::Warning, message, detail);
    sheet->addButton(QStringLiteral("Ok"), QMessageBox::AcceptRole);
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    sheet->setWindowModality(window ? Qt::WindowModal : Qt::ApplicationModal);
    sheet->open();
}

}  // namespace

bool SettingsFileAlert::offerFreshStart(QWidget* window, const std::string& path,
                                        const std::string& problem) {
    QMessageBox* alert = makeAlert(
        window, QMessageBox::Warning,
        QStringLiteral("The settings file \"%1\" cannot be read.").arg(nameOf(path)),
        QStringLiteral("%1: %2.\n\ntavrin leaves the file as it is and saves no changes to it. Start afresh "
                       "to move it aside, under a dated name in the same folder, and begin with new "
                       "settings.")
            .arg(QString::fromStdString(path), QString::fromStdString(problem)));
    QPushButton* fresh = alert->addButton(QString::fromUtf8(kStartAfresh), QMessageBox::AcceptRole);
    QPushButton* keep = alert->addButton(QString::fromUtf8(kKeepFile), QMessageBox::RejectRole);
    alert->setDefaultButton(keep);
    alert->setEscapeButton(keep);
    alert->setWindowModality(Qt::ApplicationModal);
    alert->exec();
    const bool startAfresh = alert->clickedButton() == fresh;
    delete alert;
    return startAfresh;
}

void SettingsFileAlert::showFailedWrite(QWidget* window, const std::string& path,
                                        const std::string& problem) {
    showSheet(window, QStringLiteral("The settings file \"%1\" could not be saved.").arg(nameOf(path)),
              QStringLiteral("%1: %2.\n\nThe window shows the settings as they are on disk.")
                  .arg(QString::fromStdString(path), QString::fromStdString(problem)));
}

void SettingsFileAlert::showFailedMove(QWidget* window, const std::string& path, const std::string& problem) {
    showSheet(window, QStringLiteral("The settings file \"%1\" could not be moved aside.").arg(nameOf(path)),
              QStringLiteral("%1: %2.\n\ntavrin leaves the file as it is and saves no changes to it.")
                  .arg(QString::fromStdString(path), QString::fromStdString(problem)));
}

}  // namespace tavrin
