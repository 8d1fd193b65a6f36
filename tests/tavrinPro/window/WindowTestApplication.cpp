#include "tests/tavrinPro/window/WindowTestApplication.h"

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QTimer>
#include <filesystem>
#include <fstream>

#include "tests/support/TempRoot.h"

namespace tavrin::test {

namespace {

TempRoot& root() {
    static auto* made = new TempRoot();  // kept until the program ends
    return *made;
}

// The folder of desktop entries the program sees as installed applications.
std::string testApplicationsFolder() {
    return root().base() + "/share/applications";
}

void writeDesktopEntry(const std::string& folder, const std::string& id, const std::string& name) {
    std::ofstream(folder + "/" + id) << "[Desktop Entry]\nType=Application\nName=" << name
                                     << "\nExec=true %f\nMimeType=application/pdf;\n";
}

}  // namespace

std::string testRootPath(const std::string& fixedPath) {
    return root().path(fixedPath);
}

std::string testBrowserProgram() {
    return root().base() + "/browser";
}

std::string testBrowserLog() {
    return root().base() + "/browser.log";
}

std::string testMailLog() {
    return root().base() + "/mail.log";
}

void windowTestApplication(const char* platform) {
    static const bool made = [platform] {
        // The settings folders exist, as after the application's first launch: the window's writes
        // succeed (a failed one would bring the files' values back).
        std::filesystem::create_directories(root().path("/Library/Application Support/tavrinPro"));
        std::filesystem::create_directories(root().path("~/Library/Preferences"));
        std::filesystem::create_directories(testApplicationsFolder());
        writeDesktopEntry(testApplicationsFolder(), "org.example.Reader.desktop", "Example Reader");
        writeDesktopEntry(testApplicationsFolder(), "org.example.Viewer.desktop", "Example Viewer");
        // The web browser: a script that notes each address it is given.
        {
            std::ofstream(testBrowserProgram())
                << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << testBrowserLog() << "'\n";
            std::filesystem::permissions(testBrowserProgram(), std::filesystem::perms::owner_all);
            std::ofstream(testApplicationsFolder() + "/org.example.Browser.desktop")
                << "[Desktop Entry]\nType=Application\nName=Example Browser\nExec=" << testBrowserProgram()
                << " %u\nMimeType=x-scheme-handler/https;\n";
        }
        // The mail program, the same way.
        {
            const std::string mailer = root().base() + "/mailer";
            std::ofstream(mailer) << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << testMailLog() << "'\n";
            std::filesystem::permissions(mailer, std::filesystem::perms::owner_all);
            std::ofstream(testApplicationsFolder() + "/org.example.Mail.desktop")
                << "[Desktop Entry]\nType=Application\nName=Example Mail\nExec=" << mailer
                << " %u\nMimeType=x-scheme-handler/mailto;\n";
        }
        // GIO finds the applications of a type through the folder's cache, as update-desktop-database
        // writes it on a real system.
        std::ofstream(testApplicationsFolder() + "/mimeinfo.cache")
            << "[MIME Cache]\napplication/pdf=org.example.Reader.desktop;org.example.Viewer.desktop;\n"
               "x-scheme-handler/https=org.example.Browser.desktop;\n"
               "x-scheme-handler/mailto=org.example.Mail.desktop;\n";
        const std::string share = root().base() + "/share";
        setenv("XDG_DATA_DIRS", share.c_str(), 1);
        setenv("XDG_DATA_HOME", (root().base() + "/user-share").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (root().base() + "/config").c_str(), 1);
        setenv("XDG_CONFIG_DIRS", (root().base() + "/config-dirs").c_str(), 1);
        // The window's troubleshooting assistant browses with Avahi: it must find no system bus here,
        // so that no test of the window reaches a real network.
        setenv("DBUS_SYSTEM_BUS_ADDRESS", ("unix:path=" + root().base() + "/no-system-bus").c_str(), 1);
        qtTestApplication("WindowTest", platform);
        QApplication::setQuitOnLastWindowClosed(false);
        QApplication::setAttribute(Qt::AA_DontUseNativeDialogs);
        return true;
    }();
    (void)made;
}

void answerNextAlert(QString* title, QString* text, int limitMs) {
    auto* poll = new QTimer();
    auto* clock = new QElapsedTimer();
    clock->start();
    QObject::connect(poll, &QTimer::timeout, [poll, clock, title, text, limitMs] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box && box->windowModality() == Qt::ApplicationModal && box->isVisible()) {
            *title = box->windowTitle();
            *text = box->text();
            box->buttons().first()->click();
        } else if (clock->elapsed() < limitMs) {
            return;
        }
        poll->stop();
        poll->deleteLater();
        delete clock;
    });
    poll->start(20);
}

}  // namespace tavrin::test
