#pragma once

#include <QMessageBox>
#include <QString>

class QWidget;

namespace tavrin {

/// The one look of the configuration application's alerts and sheets, the window's and the
/// delegate's alike: the message in bold above the informative text, which is never wrapped to a
/// sliver; sheets are titled "tavrin".
class Alerts {
public:
    static constexpr const char* kTitle = "tavrin";

    /// Gives an alert made elsewhere the common look (its title stays).
    static void style(QMessageBox& alert);

    /// A sheet: window-modal on `window` (application-modal without one), one button `button`,
    /// deleted when answered. Not yet shown: the caller opens it with open().
    static QMessageBox* sheet(QWidget* window, QMessageBox::Icon icon, const QString& message,
                              const QString& informative, const QString& button = QStringLiteral("Ok"));

    /// Opens `url` with the user's default handler of its scheme (platform::Workspace); when nothing
    /// could open it, says so in a sheet on `window` that names the address and the reason. Answers
    /// whether it opened.
    static bool openAddress(QWidget* window, const QString& url);
};

}  // namespace tavrin
