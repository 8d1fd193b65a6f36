#include "platform/printing/PrintQueues.h"

#include <cups/cups.h>

#include "platform/printing/CupsConnection.h"
#include "platform/printing/Printer.h"

namespace tavrin::platform {

std::optional<std::vector<std::string>> PrintQueues::queueNames() {
    // Asked of the scheduler itself: cupsGetDests2 would add the IPP printers it finds over DNS-SD,
    // among them the printers this computer advertises itself.
    CupsConnection connection;
    if (connection.http() == nullptr) {
        return std::nullopt;
    }
    ipp_t* request = ippNewRequest(IPP_OP_CUPS_GET_PRINTERS);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", nullptr,
                 "printer-name");
    ipp_t* response = cupsDoRequest(connection.http(), request, "/");
    // No response at all: the scheduler could not be reached, or did not answer in time. A scheduler
    // without queues answers client-error-not-found.
    if (response == nullptr && (connection.timedOut() || cupsLastError() != IPP_STATUS_ERROR_NOT_FOUND)) {
        return std::nullopt;
    }
    std::vector<std::string> names;
    for (ipp_attribute_t* attr = ippFindAttribute(response, "printer-name", IPP_TAG_NAME); attr != nullptr;
         attr = ippFindNextAttribute(response, "printer-name", IPP_TAG_NAME)) {
        if (const char* name = ippGetString(attr, 0, nullptr)) {
            names.emplace_back(name);
        }
    }
    ippDelete(response);
    return names;
}

bool PrintQueues::queueExists(const std::string& name) {
    return Printer::printerWithName(name) != nullptr;
}

}  // namespace tavrin::platform
