/*
 * Checks formatLogMessage, which turns a file path and a function into a "File:function" location
 * padded or cut to sixty columns, then adds a space and the message.
 */
#include <gtest/gtest.h>

#include "common/KelmLogFormatter.h"

namespace tavrin {
namespace {

std::string format(const char* file, const char* function, const char* message = "message") {
    return KelmLogFormatter::formatLogMessage(file, function, message);
}

TEST(KelmLogFormatter, LocationFillsSixtyColumns) {
    EXPECT_EQ(format("/src/common/PrinterList.cpp", "readPrinterList", "Printer list"),
              "PrinterList:readPrinterList" + std::string(33, ' ') + " Printer list");

    // A location of exactly 60 characters is kept whole.
    std::string sixty = std::string("A:") + std::string(58, 'f');
    EXPECT_EQ(format("x/A.mm", std::string(58, 'f').c_str()), sixty + " message");

    // "A:" plus 59 characters makes 61, so the location is cut to 59 with "..." and then padded to
    // 60.
    std::string function61(59, 'g');
    EXPECT_EQ(format("x/A.mm", function61.c_str()), "A:" + std::string(54, 'g') + "...  message");

    EXPECT_EQ(format("/usr/src/Makefile", "run").substr(0, 12), "Makefile:run");
    // Only the last extension is dropped, and a null file or function shows as "(null)".
    EXPECT_EQ(format("relative.name.cpp", "f").substr(0, 16), "relative.name:f ");
    EXPECT_EQ(format(nullptr, nullptr).substr(0, 14), "(null):(null) ");
}

TEST(KelmLogFormatter, PadsByBytesAndCutsByCharacters) {
    // "Caf\u00e9:f" is 6 characters in 7 bytes: padded to 60 bytes, it shows in 59 columns.
    std::string line = format("/x/Caf\xc3\xa9.cpp", "f");
    // 7 bytes plus 53 spaces make the 60 bytes.
    EXPECT_EQ(line, "Caf\xc3\xa9:f" + std::string(53, ' ') + " message");

    // 70 characters, all two-byte: cut to 56 characters, never inside one.
    std::string wide;
    for (int i = 0; i < 68; ++i) {
        wide += "\xc3\xa9";
    }
    line = format("/x/A.cpp", wide.c_str());
    std::string expected = "A:" + wide.substr(0, 54 * 2) + "... ";
    EXPECT_EQ(line, expected + " message");
}

TEST(KelmLogFormatter, MessagesAreAppendedAsTheyAre) {
    EXPECT_EQ(format("F.cpp", "f", "one\ntwo\n"), "F:f" + std::string(57, ' ') + " one\ntwo\n");
    // An empty message still leaves the padding and the separating space, 3 + 58 = 61 characters.
    EXPECT_EQ(format("F.cpp", "f", ""), "F:f" + std::string(58, ' '));
}

}  // namespace
}  // namespace tavrin
