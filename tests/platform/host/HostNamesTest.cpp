#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "platform/host/HostNames.h"

namespace tavrin::test {
namespace {

using platform::HostNames;

TEST(HostNames, ComputerNameIsThePrettyHostNameElseTheHostName) {
    char dir[] = "/tmp/tavrin-hostnames.XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string file = std::string(dir) + "/machine-info";
    const std::string host = HostNames::systemHostName();
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"PRETTY_HOSTNAME=\"Anna's Laptop\"\n", "Anna's Laptop"},
        {"CHASSIS=laptop\nPRETTY_HOSTNAME='Front \"Desk\"'\n", "Front \"Desk\""},
        {"PRETTY_HOSTNAME=Plain\n", "Plain"},
        {"PRETTY_HOSTNAME=\"Say \\\"hi\\\"\"\n", "Say \"hi\""},
        {"PRETTY_HOSTNAME=\n", host},
        {"DEPLOYMENT=test\n", host},
    };
    for (const auto& [content, expected] : cases) {
        std::ofstream(file) << content;
        EXPECT_EQ(HostNames::computerName(file), expected) << content;
    }
    std::remove(file.c_str());
    EXPECT_EQ(HostNames::computerName(file), host);  // no file at all
    std::remove(dir);
}

TEST(HostNames, HostNamesCarryNoDomain) {
    EXPECT_FALSE(HostNames::systemHostName().empty());
    EXPECT_EQ(HostNames::systemHostName().find('.'), std::string::npos);
    // Without a reachable Avahi daemon the system host name stands in. In a child process: libdbus
    // keeps the first bus address it sees for the life of the process.
    EXPECT_EXIT(
        {
            setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/tavrin-test-bus", 1);
            std::_Exit(HostNames::localHostName() == HostNames::systemHostName() ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace tavrin::test
