#pragma once

#include "tavrinPro/AssistantControllerFeedbackDelegate.h"

namespace tavrin {

class TavrinConfigurationController;

/// The assistant's feedback delegate in the application: sends the problem report as the text of the
/// feedback mail through the configuration window's delegate (the application delegate), which puts
/// the system and version lines in front of it. Without a window delegate the report goes nowhere.
class AssistantFeedbackSender : public AssistantControllerFeedbackDelegate {
public:
    /// The window is not owned; it outlives the assistant it opens.
    explicit AssistantFeedbackSender(const TavrinConfigurationController& window) : window_(window) {}

    void sendFeedback(const std::string& report) override;

private:
    const TavrinConfigurationController& window_;
};

}  // namespace tavrin
