#pragma once

#include <QMainWindow>

class QLabel;

namespace tavrin {

class TavrinConfigurationControllerDelegate;

/// The configuration window. It reaches the rest of the application only through its delegate and
/// shows the state the delegate reports each time updateDisplayState() is called.
class TavrinConfigurationController : public QMainWindow {
    Q_OBJECT

public:
    explicit TavrinConfigurationController(QWidget* parent = nullptr);
    ~TavrinConfigurationController() override;

    /// The delegate is not owned; it outlives the window (both live until the process ends).
    void setDelegate(TavrinConfigurationControllerDelegate* delegate);
    TavrinConfigurationControllerDelegate* delegate() const { return delegate_; }

    /// Shows the service state, the settings and the printers as the delegate reports them now.
    void updateDisplayState();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    TavrinConfigurationControllerDelegate* delegate_ = nullptr;
    QLabel* serviceLabel_ = nullptr;
};

}  // namespace tavrin
