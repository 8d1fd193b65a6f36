#pragma once

#include <cstdint>

#include "urftopdf/UrfLimits.h"

namespace tavrin {

/// Inside the converter only: holds one document to its limits as its headers are read, so that a
/// page beyond them is refused before any of it is decoded. Refusals end the conversion
/// (ConversionAborted::tooLarge) with the messages "Too many pages, the limit is <n>", "Page too large,
/// <w>x<h> pixels, the limit is <n> pixels" and "Job too large, the limit is <n> pixels in all pages".
class UrfLimitCheck {
public:
    explicit UrfLimitCheck(const UrfLimits& limits) : limits_(limits) {}

    /// The file header's page count (signed: a negative count means no pages).
    void checkPageCount(std::int32_t pages) const;
    /// A page of width x height pixels of pixelBytes bytes, counted into the job's pixels. A page whose
    /// raster cannot be addressed at all fails as a bad document ("Line too big", "Page too big"),
    /// whatever the limits.
    void checkPage(std::uint32_t width, std::uint32_t height, std::uint32_t pixelBytes);

private:
    UrfLimits limits_;
    std::uint64_t jobPixels_ = 0;
};

}  // namespace tavrin
