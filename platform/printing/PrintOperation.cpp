#include "platform/printing/PrintOperation.h"

#include <cups/cups.h>

#include <cmath>
#include <string>

namespace tavrin::platform {

namespace {

// CUPS takes the page margins as whole points.
std::string points(double value) {
    return std::to_string(std::lround(value));
}

}  // namespace

bool PrintOperation::printPdfFile(const std::string& path, const std::string& queueName,
                                  const PrintSettings& settings, const std::string& title) {
    if (queueName.empty()) {
        return false;
    }
    cups_option_t* options = nullptr;
    int count = 0;
    auto add = [&](const char* name, const std::string& value) {
        count = cupsAddOption(name, value.c_str(), count, &options);
    };
    add("document-format", "application/pdf");
    add("page-top", points(settings.topMargin));
    add("page-bottom", points(settings.bottomMargin));
    add("page-left", points(settings.leftMargin));
    add("page-right", points(settings.rightMargin));
    add("print-scaling", "none");
    add("pdfAutoRotate", "false");
    // The settings a user can save for a queue's printer: two-sided printing, paper size (a PWG media
    // name) and orientation (3 portrait, 4 landscape).
    for (const char* name : {"sides", "media", "orientation-requested"}) {
        if (const auto setting = settings.settings.find(name); setting != settings.settings.end()) {
            add(name, setting->second);
        }
    }
    const int jobId =
        cupsPrintFile2(CUPS_HTTP_DEFAULT, queueName.c_str(), path.c_str(), title.c_str(), count, options);
    cupsFreeOptions(count, options);
    return jobId > 0;
}

std::string PrintOperation::lastErrorString() {
    const char* text = cupsLastErrorString();
    return text ? text : "";
}

}  // namespace tavrin::platform
