/*
 * Checks the PathName string helpers against a table of paths: trimming trailing slashes, taking
 * the last component, taking the base name without its extension, and joining two parts with one
 * slash between them.
 */
#include <gtest/gtest.h>

#include "platform/files/PathName.h"

namespace tavrin::platform {
namespace {

// Trailing slashes never count, whichever helper reads the path; the root stays the root.
TEST(PathName, TrailingSlashesDoNotCount) {
    struct Case {
        const char* path;
        const char* trimmed;
        const char* last;
        const char* base;
    };
    // The ".hidden" row keeps the whole name as its base name, so a leading dot alone is not
    // treated as an extension; "//" collapses to the root and not to an empty string.
    const Case cases[] = {
        {"/Applications/tavrinPro.app", "/Applications/tavrinPro.app", "tavrinPro.app", "tavrinPro"},
        {"/Applications/tavrinPro.app//", "/Applications/tavrinPro.app", "tavrinPro.app", "tavrinPro"},
        {"/Library/tavrinPro/printers.plist", "/Library/tavrinPro/printers.plist", "printers.plist",
         "printers"},
        {"/a/com.lumabrook.tavrinUserPreferences.plist", "/a/com.lumabrook.tavrinUserPreferences.plist",
         "com.lumabrook.tavrinUserPreferences.plist", "com.lumabrook.tavrinUserPreferences"},
        {"/home/.hidden", "/home/.hidden", ".hidden", ".hidden"},
        {"relative", "relative", "relative", "relative"},
        {"/", "/", "/", "/"},
        {"//", "/", "/", "/"},
        {"", "", "", ""},
    };
    for (const Case& c : cases) {
        // Streaming c.path names the failing row, since one loop checks every case.
        EXPECT_EQ(PathName::withoutTrailingSlashes(c.path), c.trimmed) << c.path;
        EXPECT_EQ(PathName::lastComponent(c.path), c.last) << c.path;
        EXPECT_EQ(PathName::baseName(c.path), c.base) << c.path;
    }
}

TEST(PathName, JoinPutsExactlyOneSlashBetween) {
    EXPECT_EQ(PathName::join("/a/b", "c"), "/a/b/c");
    EXPECT_EQ(PathName::join("/a/b/", "c"), "/a/b/c");
    EXPECT_EQ(PathName::join("/", "c"), "/c");
    // An empty first part adds no slash, so the joined path stays relative.
    EXPECT_EQ(PathName::join("", "c"), "c");
}

}  // namespace
}  // namespace tavrin::platform
