#include "tavrinPro/TavrinConfigurationController.h"

#include <QCloseEvent>
#include <QLabel>

#include "tavrinPro/TavrinConfigurationControllerDelegate.h"

namespace tavrin {

TavrinConfigurationController::TavrinConfigurationController(QWidget* parent)
    : QMainWindow(parent), serviceLabel_(new QLabel(this)) {
    setWindowTitle(QStringLiteral("tavrin"));
    setCentralWidget(serviceLabel_);
}

TavrinConfigurationController::~TavrinConfigurationController() = default;

void TavrinConfigurationController::setDelegate(TavrinConfigurationControllerDelegate* delegate) {
    delegate_ = delegate;
}

void TavrinConfigurationController::updateDisplayState() {
    if (!delegate_) {
        return;
    }
    serviceLabel_->setText(delegate_->isServiceRunning() ? QStringLiteral("Sharing")
                                                         : QStringLiteral("Offline"));
}

void TavrinConfigurationController::closeEvent(QCloseEvent* event) {
    if (delegate_) {
        delegate_->configurationWindowClosed();
    }
    event->accept();
}

}  // namespace tavrin
