#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <string>
#include <thread>

#include "platform/files/DescriptorIO.h"

namespace tavrin::platform {
namespace {

// More than a pipe holds, so a non-blocking writer meets a full pipe and must wait for the reader.
TEST(DescriptorIO, WholeBuffersCrossANonBlockingPipe) {
    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    ASSERT_EQ(::fcntl(fds[1], F_SETFL, O_NONBLOCK), 0);
    std::string sent(1 << 20, '\0');
    for (std::size_t i = 0; i < sent.size(); ++i) {
        sent[i] = static_cast<char>(i * 7 + i / 4096);
    }
    std::string received(sent.size() + 1, '\0');
    std::size_t got = 0;
    std::thread reader([&] { got = DescriptorIO::readFully(fds[0], received.data(), received.size()); });
    EXPECT_TRUE(DescriptorIO::writeAll(fds[1], sent));
    ::close(fds[1]);
    reader.join();
    ::close(fds[0]);
    // The reader stops at the end of the stream, short of what it asked for.
    ASSERT_EQ(got, sent.size());
    received.resize(got);
    EXPECT_EQ(received, sent);
}

TEST(DescriptorIO, AWriteToABrokenStreamFails) {
    auto previous = std::signal(SIGPIPE, SIG_IGN);
    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    ::close(fds[0]);
    EXPECT_FALSE(DescriptorIO::writeAll(fds[1], "lost"));
    ::close(fds[1]);
    std::signal(SIGPIPE, previous);
    EXPECT_FALSE(DescriptorIO::writeAll(-1, "x"));
    char byte;
    EXPECT_EQ(DescriptorIO::readFully(-1, &byte, 1), 0u);
}

}  // namespace
}  // namespace tavrin::platform
