/*
 * Builds the job tests' documents and inspects them by running outside tools (Ghostscript,
 * pdfinfo, pdftotext, pdftoppm) through runProgram, which sends a child's standard output to a
 * temporary file and reads it back. URF bytes for cases no tool writes are put together by hand
 * from big-endian fields made by be32.
 */
#include "tests/support/TestDocuments.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/process/ChildProcess.h"

namespace tavrin::test {

namespace {

// Most significant byte first: 300 gives the bytes 0x00 0x00 0x01 0x2C.
std::string be32(std::uint32_t v) {
    return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
            static_cast<char>(v)};
}

}  // namespace

std::string urfHeader(std::uint32_t pages) {
    // The length 8 is given so the magic keeps its trailing NUL; a constructor from the bare
    // literal would stop at that NUL and give seven bytes.
    return std::string("UNIRAST\0", 8) + be32(pages);
}

std::string whiteUrfPage(std::uint32_t width, std::uint32_t height, char colorSpace) {
    // Page header: the leading 8 matches the 8-bit pixels and the 300 is the page resolution, each
    // multi-byte field big-endian.
    std::string page = std::string{8, colorSpace, 0, 4} + std::string(8, '\0') + be32(width) + be32(height) +
                       be32(300) + std::string(8, '\0');
    // Each line group covers at most 256 rows and stores its row count minus one: height 600 gives
    // counts 255, 255, 87; height 0 skips the loop.
    for (std::uint32_t left = height; left > 0; left -= std::min(left, 256u)) {
        page += static_cast<char>(std::min(left, 256u) - 1);
        page += '\x80';
    }
    return page;
}

int runProgram(const std::vector<std::string>& args, std::string* output) {
    // mkstemp rewrites the XXXXXX of this writable array and creates the file; only its name is
    // passed on, so the descriptor is closed at once.
    char outputPath[] = "/tmp/tavrin-run-XXXXXX";
    const int outputFd = mkstemp(outputPath);
    if (outputFd < 0) {
        return -1;
    }
    ::close(outputFd);
    // Standard input from /dev/null keeps the child from waiting on this process's input.
    const int status = platform::ChildProcess::run(args, {.input = "/dev/null", .output = outputPath});
    if (output != nullptr) {
        // Output is read back whatever the exit status, so a failing tool's messages still reach
        // the caller.
        std::ifstream in(outputPath, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        *output = text.str();
    }
    ::unlink(outputPath);
    return status;
}

bool makePdf(const std::string& path, int pages) {
    // PostScript loop from 1 to pages: each pass binds the counter to i, fills a red square, shows
    // "Page " and i converted to text in blue, and ends the page.
    const std::string program =
        "/Helvetica findfont 40 scalefont setfont 1 1 " + std::to_string(pages) +
        " { /i exch def 1 0 0 setrgbcolor 72 72 200 200 rectfill 0 0 1 setrgbcolor 200 600 moveto"
        " (Page ) show i 10 string cvs show showpage } for";
    // SAFER, BATCH and NOPAUSE make gs run the program and exit without prompting;
    // AutoRotatePages=/None keeps every page upright. Only exit status 0 counts as success.
    return runProgram({"gs", "-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-sDEVICE=pdfwrite",
                       "-sPAPERSIZE=letter", "-dAutoRotatePages=/None", "-sOutputFile=" + path, "-c",
                       program}) == 0;
}

bool makeUrf(const std::string& path, int pages, int dpi) {
    // pop drops the loop counter, which the pages do not show; each page gets two coloured
    // rectangles.
    const std::string program =
        "1 1 " + std::to_string(pages) +
        " { pop 0.2 0.6 1 setrgbcolor 72 72 300 300 rectfill 1 0.5 0 setrgbcolor 300 400 100 100 rectfill"
        " showpage } for";
    return runProgram({"gs", "-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-sDEVICE=urf", "-dcupsColorSpace=19",
                       "-dcupsBitsPerColor=8", "-dcupsInteger0=" + std::to_string(pages),
                       "-r" + std::to_string(dpi), "-sPAPERSIZE=letter", "-sOutputFile=" + path, "-c",
                       program}) == 0;
}

int pdfPageCount(const std::string& path) {
    std::string info;
    if (runProgram({"pdfinfo", path}, &info) != 0) {
        return -1;
    }
    std::istringstream lines(info);
    std::string line;
    while (std::getline(lines, line)) {
        // rfind at position 0 is a prefix test; for "Pages:          3" stoi skips the spaces and
        // gives 3.
        if (line.rfind("Pages:", 0) == 0) {
            return std::stoi(line.substr(6));
        }
    }
    return -1;
}

std::string pdfText(const std::string& path) {
    std::string text;
    // The exit status is ignored: the answer is whatever was printed, "" when pdftotext could not
    // run.
    runProgram({"pdftotext", "-layout", path, "-"}, &text);
    return text;
}

bool pdfIsGray(const std::string& path, bool* sawPixels) {
    char folder[] = "/tmp/tavrin-ppm-XXXXXX";
    if (mkdtemp(folder) == nullptr) {
        return false;
    }
    const std::string prefix = std::string(folder) + "/page";
    // gray starts as whether rendering succeeded; pdftoppm writes each page as a PPM file named
    // from the prefix inside the fresh folder.
    bool gray = runProgram({"pdftoppm", "-r", "20", path, prefix}) == 0;
    bool saw = false;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        std::ifstream in(entry.path(), std::ios::binary);
        std::string magic;
        int width = 0, height = 0, maxValue = 0;
        in >> magic >> width >> height >> maxValue;
        // Skips the single whitespace byte after the maximum value, where the binary pixels begin.
        in.get();
        // Any file that is not an 8-bit P6 image makes the document count as not gray.
        if (magic != "P6" || maxValue != 255) {
            gray = false;
            continue;
        }
        std::string pixels(static_cast<size_t>(width) * height * 3, '\0');
        in.read(pixels.data(), static_cast<std::streamsize>(pixels.size()));
        // Steps one RGB triple at a time; one channel differing from the others clears gray.
        for (size_t i = 0; i + 2 < pixels.size(); i += 3) {
            saw = true;
            if (pixels[i] != pixels[i + 1] || pixels[i] != pixels[i + 2]) {
                gray = false;
            }
        }
    }
    std::filesystem::remove_all(folder);
    if (sawPixels != nullptr) {
        *sawPixels = saw;
    }
    // With no pixels seen, as after a failed render, the answer is false even if nothing coloured
    // appeared.
    return gray && saw;
}

}  // namespace tavrin::test
