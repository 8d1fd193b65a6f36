#include "tavrinPro/AssistantFeedbackSender.h"

#include "tavrinPro/TavrinConfigurationController.h"
#include "tavrinPro/TavrinConfigurationControllerDelegate.h"

namespace tavrin {

void AssistantFeedbackSender::sendFeedback(const std::string& report) {
    // Asked at each report: the application sets the window's delegate after the window is made.
    if (auto* delegate = window_.delegate()) {
        delegate->sendFeedbackByMail(report);
    }
}

}  // namespace tavrin
