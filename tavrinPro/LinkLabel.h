#pragma once

#include <QString>

class QLabel;

namespace tavrin {

/// A label made a link: the whole shown text, underlined and centred in the small system font and the
/// link colour (lightened on a dark window); a click or the keyboard opens the link in the user's
/// browser, and the platform's opener says so when nothing could open it.
class LinkLabel {
public:
    /// Gives `field` the link; called again (a palette change) it replaces the link and its colour.
    static void setLink(QLabel* field, const QString& shownText, const QString& linkText);
};

}  // namespace tavrin
