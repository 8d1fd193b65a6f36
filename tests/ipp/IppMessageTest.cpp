/*
 * Checks that an IPP request body holding only the header decodes without error and reports
 * version 0x0200.
 */
#include "tavrinDaemon/IppRequest.h"
#include "tavrinDaemon/IppResponse.h"

#include <gtest/gtest.h>

using namespace tavrin;

TEST(IppRequest, DecodesHeaderOnlyBody) {
    const std::vector<std::uint8_t> body{0x02, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x07, 0x03};
    IppRequest request(body, nullptr);
    EXPECT_FALSE(request.isMalformed());
    EXPECT_EQ(request.version(), 0x0200);
}
