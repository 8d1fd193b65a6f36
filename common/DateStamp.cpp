/*
 * Returns the current local time as "yyyyMMdd-HHmmss", fifteen characters, which fit the 32-byte
 * buffer.
 */
#include "common/DateStamp.h"

#include <ctime>

namespace tavrin {

std::string dateStamp() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y%m%d-%H%M%S", &local);
    return text;
}

}  // namespace tavrin
