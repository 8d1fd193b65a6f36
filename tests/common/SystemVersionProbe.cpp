// Prints the system and application versions as the programs see them, one a line, so that a test can
// run it from inside a bundle.
#include <cstdio>

#include "common/SystemVersion.h"

int main() {
    using tavrin::SystemVersion;
    std::printf("%s\n%s\n", SystemVersion::text(SystemVersion::currentSystemVersion()).c_str(),
                SystemVersion::text(SystemVersion::currentApplicationVersion()).c_str());
    return 0;
}
