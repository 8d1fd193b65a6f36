#pragma once

#include <string>

namespace tavrin {

/// Receives the troubleshooting assistant's problem report and sends it as the text of the feedback
/// mail.
class AssistantControllerFeedbackDelegate {
public:
    virtual ~AssistantControllerFeedbackDelegate() = default;
    virtual void sendFeedback(const std::string& report) = 0;
};

}  // namespace tavrin
