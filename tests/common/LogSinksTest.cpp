#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <clocale>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/KelmLogFormatter.h"
#include "common/StandardErrorSink.h"
#include "common/SyslogSink.h"
#include "tests/support/TempRoot.h"

namespace tavrin {
namespace {

using namespace std::chrono_literals;

spdlog::details::log_msg record(spdlog::level::level_enum level, std::string_view text,
                                spdlog::log_clock::time_point time = spdlog::log_clock::now()) {
    return spdlog::details::log_msg(
        time, spdlog::source_loc{"/src/common/PrinterList.cpp", 7, "readPrinterList"}, "logger", level, text);
}

// A system logger stand-in: a datagram socket bound at a path.
class LogReceiver {
public:
    explicit LogReceiver(const std::string& path) : path_(path) {
        descriptor_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
        ::unlink(path.c_str());
        EXPECT_EQ(::bind(descriptor_, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    }
    ~LogReceiver() {
        ::close(descriptor_);
        ::unlink(path_.c_str());
    }
    std::optional<std::string> receive(std::chrono::milliseconds wait = 5000ms) {
        timeval timeout{static_cast<time_t>(wait.count() / 1000),
                        static_cast<suseconds_t>(wait.count() % 1000 * 1000)};
        ::setsockopt(descriptor_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
        char buffer[4096];
        ssize_t size = ::recv(descriptor_, buffer, sizeof(buffer), 0);
        if (size < 0) {
            return std::nullopt;
        }
        return std::string(buffer, static_cast<std::size_t>(size));
    }

private:
    std::string path_;
    int descriptor_ = -1;
};

class SyslogSinkTest : public ::testing::Test {
protected:
    std::shared_ptr<SyslogSink> makeSink(std::chrono::milliseconds retry = 1000ms) {
        auto sink = std::make_shared<SyslogSink>("tavrinProDaemon", LOG_PID, LOG_USER, socketPath, retry);
        sink->set_formatter(std::make_unique<KelmLogFormatter>());
        return sink;
    }
    std::string line(std::string_view text) {
        return KelmLogFormatter::formatLogMessage("PrinterList.cpp", "readPrinterList", text) + "\n";
    }

    test::TempRoot root;
    std::string socketPath = root.base() + "/log";
};

// What syslog() would send for the record: its time in the C locale, the identity with the process
// id, and the line with its line end.
TEST_F(SyslogSinkTest, SendsWhatSyslogSendsWithThePriorityOfTheLevel) {
    LogReceiver receiver(socketPath);
    auto sink = makeSink();
    const auto time = spdlog::log_clock::now();
    const std::time_t seconds = spdlog::log_clock::to_time_t(time);
    std::tm local{};
    ::localtime_r(&seconds, &local);
    char stamp[32];
    locale_t c = ::newlocale(LC_ALL_MASK, "C", nullptr);
    ::strftime_l(stamp, sizeof(stamp), "%h %e %T ", &local, c);
    ::freelocale(c);
    const std::string header = std::string(stamp) + "tavrinProDaemon[" + std::to_string(::getpid()) + "]: ";

    const struct {
        spdlog::level::level_enum level;
        const char* priority;
    } cases[] = {{spdlog::level::info, "<14>"},
                 {spdlog::level::warn, "<12>"},
                 {spdlog::level::err, "<11>"},
                 {spdlog::level::debug, "<15>"}};
    for (const auto& each : cases) {
        sink->log(record(each.level, "Printer list\nsecond line", time));
        EXPECT_EQ(receiver.receive(), each.priority + header + line("Printer list\nsecond line"));
    }
}

// With no system logger the sink tries to connect at most once per retry interval; lines meanwhile
// are dropped (syslog() drops them too). Once the logger is there, lines flow again.
TEST_F(SyslogSinkTest, RetriesAMissingLoggerOncePerInterval) {
    auto sink = makeSink(300ms);
    sink->log(record(spdlog::level::info, "nobody listens"));
    LogReceiver receiver(socketPath);
    sink->log(record(spdlog::level::info, "too soon"));
    EXPECT_EQ(receiver.receive(100ms), std::nullopt);
    std::this_thread::sleep_for(300ms);
    sink->log(record(spdlog::level::info, "in time"));
    auto received = receiver.receive();
    ASSERT_TRUE(received);
    EXPECT_TRUE(received->ends_with("]: " + line("in time"))) << *received;
}

// A system logger that restarts (its socket made anew) gets the next line over a new connection.
TEST_F(SyslogSinkTest, ReconnectsToARestartedLogger) {
    auto sink = makeSink();
    {
        LogReceiver receiver(socketPath);
        sink->log(record(spdlog::level::info, "before"));
        ASSERT_TRUE(receiver.receive());
    }
    LogReceiver restarted(socketPath);
    sink->log(record(spdlog::level::info, "after"));
    auto received = restarted.receive();
    ASSERT_TRUE(received);
    EXPECT_TRUE(received->ends_with("]: " + line("after"))) << *received;
}

// A logger that takes nothing (a hung journal: its queue is full) holds no writer: the lines it
// refuses are dropped and counted, and once it reads again the next line is preceded by their count.
TEST_F(SyslogSinkTest, ALoggerThatTakesNothingHoldsNoWriter) {
    LogReceiver receiver(socketPath);
    auto sink = makeSink();
    const int count = 200;
    std::atomic<bool> done{false};
    std::thread writer([&] {
        for (int i = 0; i < count; ++i) {
            sink->log(record(spdlog::level::info, "line " + std::to_string(i)));
        }
        done = true;
    });
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!done && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(10ms);
    }
    const bool doneInTime = done;
    std::vector<std::string> received;
    while (auto taken = receiver.receive(100ms)) {  // frees a writer that waits
        received.push_back(*taken);
    }
    writer.join();
    ASSERT_TRUE(doneInTime) << "the writer waited for the logger";
    ASSERT_FALSE(received.empty());
    ASSERT_LT(received.size(), static_cast<std::size_t>(count));
    for (std::size_t i = 0; i < received.size(); ++i) {
        EXPECT_TRUE(received[i].ends_with("]: " + line("line " + std::to_string(i)))) << received[i];
    }

    sink->log(record(spdlog::level::info, "after"));
    const std::string dropped = std::to_string(count - received.size()) + " lines dropped";
    const auto notice = receiver.receive();
    ASSERT_TRUE(notice);
    EXPECT_TRUE(notice->starts_with("<12>")) << *notice;
    EXPECT_TRUE(notice->ends_with(
        "]: " + KelmLogFormatter::formatLogMessage("SyslogSink.cpp", "send", dropped) + "\n"))
        << *notice;
    const auto after = receiver.receive();
    ASSERT_TRUE(after);
    EXPECT_TRUE(after->ends_with("]: " + line("after"))) << *after;
}

// Lines wait in the buffer until a flush or until the buffer is full, and go out whole.
TEST(StandardErrorSink, WritesBufferedLinesOnFlushOrWhenTheBufferIsFull) {
    test::TempRoot root;
    const std::string path = root.base() + "/stderr";
    int descriptor = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(descriptor, 0);
    auto sizeOf = [&] { return std::filesystem::file_size(path); };
    {
        StandardErrorSink sink(descriptor);
        sink.set_formatter(std::make_unique<KelmLogFormatter>());
        sink.log(record(spdlog::level::info, "one"));
        sink.log(record(spdlog::level::info, "two"));
        EXPECT_EQ(sizeOf(), 0u);
        sink.flush();
        const auto twoLines = sizeOf();
        EXPECT_EQ(twoLines, 2 * (KelmLogFormatter::kLocationWidth + 1 + 3 + 1));

        const std::string payload(1000, 'x');
        while (sizeOf() == twoLines) {
            sink.log(record(spdlog::level::info, payload));
        }
        EXPECT_GE(sizeOf(), twoLines + StandardErrorSink::kBufferLimit);
        EXPECT_EQ((sizeOf() - twoLines) % (KelmLogFormatter::kLocationWidth + 1 + payload.size() + 1), 0u);
        sink.log(record(spdlog::level::info, "last"));
    }
    // The sink writes what it holds when it goes.
    std::ifstream in(path);
    std::string text((std::istreambuf_iterator<char>(in)), {});
    EXPECT_TRUE(text.ends_with(" last\n"));
    ::close(descriptor);
}

// On a pipe that nobody reads, a flush gives up after the write time and later ones do not wait at
// all; the lines that did not fit are counted, and once the reader takes lines again they are told
// before the next line.
TEST(StandardErrorSink, APipeNobodyReadsHoldsTheWriterOnlyBriefly) {
    int ends[2];
    ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
    ::fcntl(ends[1], F_SETPIPE_SZ, 4096);
    auto sink = std::make_shared<StandardErrorSink>(ends[1], 200ms);
    sink->set_formatter(std::make_unique<KelmLogFormatter>());
    std::atomic<bool> done{false};
    const auto started = std::chrono::steady_clock::now();
    std::thread writer([&] {
        for (int i = 0; i < 20; ++i) {
            for (int j = 0; j < 50; ++j) {
                sink->log(record(spdlog::level::info, "line " + std::to_string(i * 50 + j)));
            }
            sink->flush();
        }
        done = true;
    });
    std::string taken;
    const auto drain = [&] {
        char buffer[65536];
        ::fcntl(ends[0], F_SETFL, O_NONBLOCK);
        for (ssize_t n; (n = ::read(ends[0], buffer, sizeof buffer)) > 0;) {
            taken.append(buffer, static_cast<std::size_t>(n));
        }
    };
    for (int i = 0; i < 1000 && !done; ++i) {
        std::this_thread::sleep_for(10ms);
    }
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_TRUE(done);  // otherwise it waits for a reader
    while (!done) {     // let the old way finish, so that the test ends
        drain();
        std::this_thread::sleep_for(10ms);
    }
    writer.join();
    EXPECT_LT(took, 5s);
    const std::size_t dropped = sink->droppedLines();
    EXPECT_GT(dropped, 0u);
    drain();
    sink->log(record(spdlog::level::info, "after"));
    sink->flush();
    drain();
    EXPECT_NE(taken.find(" " + std::to_string(dropped) + " lines dropped\n"), std::string::npos) << taken;
    EXPECT_TRUE(taken.ends_with(" after\n")) << taken;
    // Every line is either taken whole or counted as dropped; one cut short by the stall may be both.
    const auto lines = static_cast<std::size_t>(std::count(taken.begin(), taken.end(), '\n'));
    EXPECT_GE(lines - 2 + dropped, 1000u) << taken;  // less the notice and "after"
    EXPECT_LE(lines - 2 + dropped, 1001u) << taken;
    ::close(ends[0]);
    ::close(ends[1]);
}

}  // namespace
}  // namespace tavrin
