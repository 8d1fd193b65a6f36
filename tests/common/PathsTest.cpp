/*
 * Checks Paths::resolve: absolute paths gain the TAVRIN_ROOT prefix without doubling its trailing
 * slash, a leading tilde becomes HOME, relative paths pass through, and without TAVRIN_ROOT
 * absolute paths stay as they are.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "common/Paths.h"

using tavrin::Paths;

TEST(Paths, ResolvesBelowRootAndHome) {
    setenv("TAVRIN_ROOT", "/tmp/root/", 1);
    setenv("HOME", "/home/tester", 1);
    EXPECT_EQ(Paths::resolve("/Library/Application Support/tavrinPro/printers.plist"),
              "/tmp/root/Library/Application Support/tavrinPro/printers.plist");
    EXPECT_EQ(Paths::resolve("~/Documents/tavrinPDF"), "/home/tester/Documents/tavrinPDF");
    EXPECT_EQ(Paths::resolve("~"), "/home/tester");
    EXPECT_EQ(Paths::resolve("relative/x"), "relative/x");
    unsetenv("TAVRIN_ROOT");
    EXPECT_EQ(Paths::resolve("/tmp"), "/tmp");
}
