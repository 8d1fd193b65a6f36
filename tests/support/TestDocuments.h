#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tavrin::test {

/// Documents for the job tests, made by independent tools (Ghostscript, poppler).

/// A US Letter PDF of `pages` pages; page i shows a red square and the text "Page i".
bool makePdf(const std::string& path, int pages);

/// Hand-made URF, for sizes and edge cases no tool writes: a file header announcing `pages` pages, and
/// one page of 8-bit gray at 300 dpi (colour space `colorSpace`), in line groups of 256 white lines
/// (a page 0 rows high has none).
std::string urfHeader(std::uint32_t pages);
std::string whiteUrfPage(std::uint32_t width, std::uint32_t height, char colorSpace = 1);

/// A URF raster document made by Ghostscript's urf device: `pages` Letter pages at `dpi`, sRGB 8-bit.
bool makeUrf(const std::string& path, int pages, int dpi = 100);

/// The page count pdfinfo reports, or -1 when it cannot read the file.
int pdfPageCount(const std::string& path);

/// The text of each page, as pdftotext extracts it, joined with form feeds.
std::string pdfText(const std::string& path);

/// Whether every pixel of every page, rendered by pdftoppm at 20 dpi, is gray (R == G == B), and
/// (through `sawPixels`) whether anything was rendered at all.
bool pdfIsGray(const std::string& path, bool* sawPixels = nullptr);

/// Runs a program with an argument list; answers its exit status (-1 when it could not run).
/// Standard output goes to `output` when given.
int runProgram(const std::vector<std::string>& argv, std::string* output = nullptr);

}  // namespace tavrin::test
