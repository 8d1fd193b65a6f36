/*
 * Converts between page sizes in points and PWG media names by scaling to hundredths of
 * millimetres and asking libcups's PWG media tables.
 */
#include "platform/printing/MediaSize.h"

#include <cups/cups.h>
#include <cups/pwg.h>

#include <cmath>

namespace tavrin::platform {

namespace {

// PWG sizes are in hundredths of millimetres; a point is 1/72 inch.
constexpr double kHundredthsPerPoint = 2540.0 / 72.0;

}  // namespace

std::string MediaSize::pwgNameForSize(double widthPoints, double heightPoints) {
    // Rounded to whole hundredths: an A4 width of 595.28 pt gives 595.28 × 35.2778 ≈ 21000.2, so
    // 21000 (210 mm).
    const int width = static_cast<int>(std::lround(widthPoints * kHundredthsPerPoint));
    const int length = static_cast<int>(std::lround(heightPoints * kHundredthsPerPoint));
    // A size that rounds to zero or below has no name.
    if (width <= 0 || length <= 0) {
        return {};
    }
    const pwg_media_t* media = pwgMediaForSize(width, length);
    return media != nullptr && media->pwg != nullptr ? media->pwg : std::string();
}

std::optional<MediaSize::Points> MediaSize::sizeForName(const std::string& name) {
    if (name.empty()) {
        return std::nullopt;
    }
    // The three name forms are tried in turn and the first match wins.
    const pwg_media_t* media = pwgMediaForPWG(name.c_str());
    if (media == nullptr) {
        media = pwgMediaForLegacy(name.c_str());
    }
    if (media == nullptr) {
        media = pwgMediaForPPD(name.c_str());
    }
    if (media == nullptr || media->width <= 0 || media->length <= 0) {
        return std::nullopt;
    }
    // Back from hundredths: 21000 / 35.2778 gives 595.28 pt.
    return Points{media->width / kHundredthsPerPoint, media->length / kHundredthsPerPoint};
}

}  // namespace tavrin::platform
