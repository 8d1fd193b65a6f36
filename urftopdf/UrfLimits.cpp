/*
 * Builds UrfLimits from the environment, one variable per field. Each variable is parsed on its
 * own, so a bad value keeps only its own field's default.
 */
#include "urftopdf/UrfLimits.h"

#include <charconv>
#include <cstdlib>
#include <cstring>

namespace tavrin {

namespace {

template <typename Number>
void readVariable(const char* name, Number& value) {
    const char* text = std::getenv(name);
    if (text == nullptr || *text == '\0') {
        return;
    }
    Number parsed = 0;
    const char* end = text + std::strlen(text);
    // from_chars takes no sign or leading space and must consume the whole text. "12x" or " 12"
    // keeps the default, as does a value too big for the field.
    const auto [stop, error] = std::from_chars(text, end, parsed);
    if (error == std::errc() && stop == end && parsed > 0) {
        value = parsed;
    }
}

}  // namespace

UrfLimits UrfLimits::fromEnvironment() {
    UrfLimits limits;
    readVariable("TAVRIN_URF_MAX_PAGE_PIXELS", limits.maxPagePixels);
    readVariable("TAVRIN_URF_MAX_PAGES", limits.maxPages);
    readVariable("TAVRIN_URF_MAX_JOB_PIXELS", limits.maxJobPixels);
    return limits;
}

}  // namespace tavrin
