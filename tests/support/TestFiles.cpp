/*
 * Reads whole files and builds deeply nested property lists, for parser tests.
 */
#include "tests/support/TestFiles.h"

#include <fstream>
#include <sstream>

namespace tavrin::test {

std::string fileContents(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Depth 3 gives the top dictionary, two dictionaries nested inside it, and the string; depth 1 or
// less nests none.
std::string nestedPlist(int depth) {
    std::string xml = "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>A</key>";
    for (int i = 1; i < depth; ++i) {
        xml += "<dict><key>k</key>";
    }
    xml += "<string>deep</string>";
    for (int i = 1; i < depth; ++i) {
        xml += "</dict>";
    }
    return xml + "</dict></plist>";
}

}  // namespace tavrin::test
