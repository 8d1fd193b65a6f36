#pragma once

#include <QString>
#include <string>

#include "tests/support/QtTestApplication.h"

class QWidget;

namespace tavrin::test {

/// The one QApplication of a window test program, made at the first call: on the platform named by
/// `platform` ("offscreen" unless the caller has set up an X display), below a private TAVRIN_ROOT and
/// HOME kept for the whole program, with an application folder of its own (XDG_DATA_DIRS) holding
/// two PDF viewers, a web browser and a mail program, so the window's application menu is the same on
/// every machine. File dialogs are Qt's own.
void windowTestApplication(const char* platform = "offscreen");

/// The temporary root and home of the program (paths as the programs resolve them).
std::string testRootPath(const std::string& fixedPath);

/// The web browser the program sees (the default handler of "https" addresses): a script that appends
/// every address it is given, one a line, to testBrowserLog(). Remove it to see an opening fail.
std::string testBrowserProgram();
std::string testBrowserLog();

/// The mail program (the default handler of "mailto" addresses): appends each address to testMailLog().
std::string testMailLog();

/// Answers the next application-modal message box (as the application's alert panels are) by clicking
/// its only button, once it appears within `limitMs`; `title` and `text` receive its title and text.
/// Call it before the action that shows the box.
void answerNextAlert(QString* title, QString* text, int limitMs = 20000);

}  // namespace tavrin::test
