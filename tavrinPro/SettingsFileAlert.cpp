/*
 * Builds the warnings about settings files, each naming the file and giving the path and reason in
 * its detail. The fresh-start question runs its own modal loop and returns the answer. The write
 * and move failures open a warning sheet through Alerts and return at once.
 */
#include "tavrinPro/SettingsFileAlert.h"

#include <QMessageBox>
#include <QPushButton>
#include <filesystem>

#include "tavrinPro/Alerts.h"

namespace tavrin {

namespace {

// Only the last path component goes into the headline; for example, "/home/u/x.conf" gives
// "x.conf". The full path goes into the detail text.
QString nameOf(const std::string& path) {
    return QString::fromStdString(std::filesystem::path(path).filename().string());
}

// A sheet with the application's look: window-modal, one "Ok" button, a warning.
void showSheet(QWidget* window, const QString& message, const QString& detail) {
    // open() shows the sheet and returns without waiting for the user.
    Alerts::sheet(window, QMessageBox::Warning, message, detail)->open();
}

}  // namespace

bool SettingsFileAlert::offerFreshStart(QWidget* window, const std::string& path,
                                        const std::string& problem) {
    // NoButton leaves only the two buttons added below.
    QMessageBox alert(QMessageBox::Warning, QLatin1String(Alerts::kTitle),
                      QStringLiteral("The settings file \"%1\" cannot be read.").arg(nameOf(path)),
                      QMessageBox::NoButton, window);
    alert.setInformativeText(
        QStringLiteral("%1: %2.\n\ntavrin leaves the file as it is and saves no changes to it. Start afresh "
                       "to move it aside, under a dated name in the same folder, and begin with new "
                       "settings.")
            .arg(QString::fromStdString(path), QString::fromStdString(problem)));
    Alerts::style(alert);
    QPushButton* fresh = alert.addButton(QString::fromUtf8(kStartAfresh), QMessageBox::AcceptRole);
    QPushButton* keep = alert.addButton(QString::fromUtf8(kKeepFile), QMessageBox::RejectRole);
    // Keeping the file is both the default and the Escape button, so Return, Escape or closing the
    // window all count as "Keep the File".
    alert.setDefaultButton(keep);
    alert.setEscapeButton(keep);
    alert.setWindowModality(Qt::ApplicationModal);
    // exec() runs a nested event loop until a button is chosen.
    alert.exec();
    // Any answer other than the fresh button gives false.
    return alert.clickedButton() == fresh;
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
