#include <QApplication>

#include "platform/qtloop/QtMainLoop.h"
#include "tavrinPro/TavrinConfigurationController.h"

int main(int argc, char* argv[]) {
    QApplication application(argc, argv);
    tavrin::platform::QtMainLoop::install();
    tavrin::TavrinConfigurationController window;
    window.show();
    return QApplication::exec();
}
