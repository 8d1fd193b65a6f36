#pragma once

#include <string>

namespace tavrin::test {

/// Files for the tests, read and made whole.

/// The file's bytes ("" when it cannot be read).
std::string fileContents(const std::string& path);

/// A property list whose top dictionary holds dictionaries nested `depth` deep in all.
std::string nestedPlist(int depth);

}  // namespace tavrin::test
