#pragma once

#include <cstdint>

namespace tavrin {

/// How much work one URF document may ask of the converter. A URF header can claim gigapixel pages
/// and thousands of pages in a few bytes, since a whole line of one colour codes in two bytes; the
/// converter refuses such a document before it decodes the first page that exceeds a limit.
///
/// The defaults never refuse a document a phone sends: up to A3 at 600 dots per inch (7016 x 9921
/// pixels) a page, and hundreds of such pages a job.
struct UrfLimits {
    /// Width x height of one page.
    std::uint64_t maxPagePixels = 100'000'000;
    /// Page count of the file header.
    std::uint32_t maxPages = 1000;
    /// Width x height summed over all pages of the document.
    std::uint64_t maxJobPixels = 30'000'000'000;

    /// The defaults, each replaced by its environment variable when that holds a decimal number above
    /// 0: TAVRIN_URF_MAX_PAGE_PIXELS, TAVRIN_URF_MAX_PAGES, TAVRIN_URF_MAX_JOB_PIXELS. Anything else
    /// (unset, empty, 0, not a number, out of range) keeps the default.
    static UrfLimits fromEnvironment();
};

}  // namespace tavrin
