// The `urftopdf` filter: urftopdf <job> <user> <job name> <copies> <option> <outputFilename> [file]
// Entry 5 (<option>) is the PDF to write; with exactly 7 entries entry 6 is the URF file, with more
// the URF data comes from standard input. Its limits come from the environment
// (TAVRIN_URF_MAX_PAGE_PIXELS, TAVRIN_URF_MAX_PAGES, TAVRIN_URF_MAX_JOB_PIXELS), as the daemon's do.
// Exit status 0 when the PDF has been written; 1 after the usage line for fewer than 7 entries, and 1
// for every failed conversion (its "CRIT: (urftopdf) die(...)" line is on standard error).
#include <unistd.h>

#include <cstdio>

#include "urftopdf/UrfConverter.h"

int main(int argc, char* argv[]) {
    if (argc < 7) {
        std::fprintf(stderr, "Usage: %s <job> <user> <job name> <copies> <option> <outputFilename> [file]\n",
                     argc > 0 && argv[0] != nullptr ? argv[0] : "urftopdf");
        return 1;
    }
    const tavrin::UrfConverter converter(tavrin::UrfLimits::fromEnvironment());
    const tavrin::UrfConversionResult result =
        argc == 7 ? converter.convert(argv[6], argv[5]) : converter.convert(STDIN_FILENO, argv[5]);
    return result.converted() ? 0 : 1;
}
