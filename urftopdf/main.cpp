// The `urftopdf` filter: urftopdf <job> <user> <job name> <copies> <option> <outputFilename> [file]
// Its limits come from the environment (TAVRIN_URF_MAX_PAGE_PIXELS, TAVRIN_URF_MAX_PAGES,
// TAVRIN_URF_MAX_JOB_PIXELS), as the daemon's do.
#include "urftopdf/urftopdf.h"

int main(int argc, char* argv[]) {
    const tavrin::UrfLimits limits = tavrin::UrfLimits::fromEnvironment();
    // Fatal errors unwind to here, so that the conversion's worker stops cleanly before exit status 1.
    int result = tavrin::run_guarded([&] { return tavrin::urftopdf_main(argc, argv, limits); });
    return result == 0 ? 0 : 1;
}
