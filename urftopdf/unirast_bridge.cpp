#include "urftopdf/unirast_bridge.h"

#include "urftopdf/urftopdf.h"

namespace tavrin {

int unirast_bridge(const char* urfPath, const char* pdfPath, const UrfLimits& limits, std::string* failure) {
    // Entries 0 to 4 are placeholders of the filter convention that nothing reads.
    const char* argv[] = {
        "a", "b", "c", "d", "e", pdfPath != nullptr ? pdfPath : "", urfPath != nullptr ? urfPath : ""};
    return run_guarded([&] { return urftopdf_main(7, argv, limits); }, failure);
}

}  // namespace tavrin
