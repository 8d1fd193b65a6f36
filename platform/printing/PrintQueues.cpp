#include "platform/printing/PrintQueues.h"

#include <cups/cups.h>

namespace tavrin::platform {

std::vector<std::string> PrintQueues::queueNames() {
    cups_dest_t* dests = nullptr;
    const int count = cupsGetDests2(CUPS_HTTP_DEFAULT, &dests);
    std::vector<std::string> names;
    for (int i = 0; i < count; ++i) {
        if (dests[i].instance == nullptr) {
            names.emplace_back(dests[i].name);
        }
    }
    cupsFreeDests(count, dests);
    return names;
}

bool PrintQueues::queueExists(const std::string& name) {
    cups_dest_t* dest = cupsGetNamedDest(CUPS_HTTP_DEFAULT, name.c_str(), nullptr);
    if (dest == nullptr) {
        return false;
    }
    cupsFreeDests(1, dest);
    return true;
}

}  // namespace tavrin::platform
