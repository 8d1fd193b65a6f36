#include <gtest/gtest.h>

#include "tavrinDaemon/IppPrinterName.h"

namespace tavrin::test {
namespace {

const std::string kEllipsis = "\u2026";

struct NameCase {
    std::string name;
    bool local;
    bool hide;
    std::string expected;
};

class AdvertisedName : public ::testing::TestWithParam<NameCase> {};

TEST_P(AdvertisedName, FollowsTheNamingRules) {
    const auto& c = GetParam();
    EXPECT_EQ(IppPrinterName::createDestinationNameUsingName(c.name, c.local, c.hide), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AdvertisedName,
    ::testing::Values(
        NameCase{"Laser", true, false, "Laser" + kEllipsis}, NameCase{"Laser", false, false, "Laser"},
        NameCase{"Laser @ Office", true, false, "Laser" + kEllipsis + " via Office"},
        NameCase{"Laser @ Office", true, true, "Laser" + kEllipsis},
        NameCase{"A@B@C", false, false, "A via B"}, NameCase{"Laser @", false, false, "Laser via"},
        NameCase{"@ Office", false, false, "via Office"},
        // Both ends lose blanks, tabs, no-break spaces, line and paragraph separators, NEL...
        NameCase{"\n\t\u00a0Laser\u2028 @ \u3000Office\r\u0085", false, false, "Laser via Office"},
        // ...but not other characters.
        NameCase{"-Laser-", false, false, "-Laser-"},
        // Too long: only the base gives way, by whole characters.
        NameCase{std::string(70, 'a'), false, false, std::string(62, 'a')},
        NameCase{std::string(70, 'a') + "@Offic", false, false, std::string(52, 'a') + " via Offic"},
        // 61 letters and the 3-byte mark make 64 bytes: the mark goes first.
        NameCase{std::string(61, 'b'), true, false, std::string(61, 'b')},
        NameCase{std::string(59, 'b'), true, false, std::string(59, 'b') + kEllipsis},
        NameCase{std::string(60, 'b'), true, false, std::string(60, 'b')},
        // 4-byte characters go whole, never half.
        NameCase{std::string(57, 'c') + "\U0001F600\U0001F600", false, false,
                 std::string(57, 'c') + "\U0001F600"},
        // A cut that leaves a blank at the end: the final trim removes it.
        NameCase{std::string(61, 'd') + " e", false, false, std::string(61, 'd')}),
    [](const auto& tested) { return "Case" + std::to_string(tested.index); });

TEST(AdvertisedNameSuffix, AnOverlongComputerNameIsCutSoTheNameStillFits) {
    const std::string computer(80, 'C');
    // A short base keeps all of itself and the suffix takes the rest of the 62 bytes.
    EXPECT_EQ(IppPrinterName::createDestinationNameUsingName("Laser @ " + computer, false, false),
              "Laser via " + std::string(52, 'C'));
    // A long base and a long suffix share the 62 bytes half and half.
    EXPECT_EQ(
        IppPrinterName::createDestinationNameUsingName(std::string(40, 'L') + "@" + computer, false, false),
        std::string(31, 'L') + " via " + std::string(26, 'C'));
    // Whole characters here too (2-byte letters).
    const std::string name = IppPrinterName::createDestinationNameUsingName(
        "X@" + std::string(40, ' ') +
            [] {
                std::string s;
                for (int i = 0; i < 40; ++i) {
                    s += "\u00e9";
                }
                return s;
            }(),
        false, false);
    EXPECT_LE(name.size(), IppPrinterName::maxNameBytes);
    EXPECT_EQ(
        name, "X via " + [] {
            std::string s;
            for (int i = 0; i < 28; ++i) {
                s += "\u00e9";
            }
            return s;
        }());
}

TEST(AdvertisedNameLog, ShorteningIsLoggedAndAFittingNameIsNot) {
    ::testing::internal::CaptureStderr();
    IppPrinterName::createDestinationNameUsingName("Short @ Office", true, false);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");

    ::testing::internal::CaptureStderr();
    IppPrinterName::createDestinationNameUsingName(std::string(70, 'a'), false, false);
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("Name " + std::string(70, 'a') + " is too long, shortening"), std::string::npos)
        << log;
    EXPECT_NE(log.find("Shortened name is " + std::string(62, 'a') + " "), std::string::npos) << log;
}

}  // namespace
}  // namespace tavrin::test
