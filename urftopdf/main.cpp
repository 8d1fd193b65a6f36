// The `urftopdf` filter: urftopdf <job> <user> <job name> <copies> <option> <outputFilename> [file]
#include "urftopdf/urftopdf.h"

int main(int argc, char* argv[]) {
    // Fatal errors unwind to here, so that the conversion's worker stops cleanly before exit status 1.
    return tavrin::run_guarded([&] { return tavrin::urftopdf_main(argc, argv); });
}
