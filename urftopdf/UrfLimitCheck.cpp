/*
 * Checks the file header's page count and each page's size against the limits, ending the
 * conversion at the first one exceeded. checkPage accumulates the job's pixels, so it must run
 * once per page header, in page order.
 */
#include "urftopdf/UrfLimitCheck.h"

#include <algorithm>
#include <cstdio>

#include "urftopdf/ConversionAborted.h"

namespace tavrin {

void UrfLimitCheck::checkPageCount(std::int32_t pages) const {
    if (pages > 0 && static_cast<std::uint32_t>(pages) > limits_.maxPages) {
        char message[128];
        std::snprintf(message, sizeof message, "Too many pages, the limit is %u", limits_.maxPages);
        ConversionAborted::tooLarge(message);
    }
}

void UrfLimitCheck::checkPage(std::uint32_t width, std::uint32_t height, std::uint32_t pixelBytes) {
    // The addressing checks come before the limits, so a page that cannot be addressed is a bad
    // document even under generous limits.
    if (width > 0xFFFFFFFFu / pixelBytes) {
        ConversionAborted::die("Line too big");
    }
    if (height > 0xFFFFFFFFu / (width * pixelBytes)) {
        ConversionAborted::die("Page too big");
    }
    const std::uint64_t pixels = std::uint64_t{width} * height;
    char message[160];
    if (pixels > limits_.maxPagePixels) {
        std::snprintf(message, sizeof message, "Page too large, %ux%u pixels, the limit is %llu pixels",
                      width, height, static_cast<unsigned long long>(limits_.maxPagePixels));
        ConversionAborted::tooLarge(message);
    }
    // Compares against the room left instead of adding, so the sum cannot wrap. With the default
    // 30,000,000,000, after 29,900,000,000 pixels a page of 200,000,000 is refused.
    if (pixels > limits_.maxJobPixels - std::min(jobPixels_, limits_.maxJobPixels)) {
        std::snprintf(message, sizeof message, "Job too large, the limit is %llu pixels in all pages",
                      static_cast<unsigned long long>(limits_.maxJobPixels));
        ConversionAborted::tooLarge(message);
    }
    // Only a page that passed every check is counted.
    jobPixels_ += pixels;
}

}  // namespace tavrin
