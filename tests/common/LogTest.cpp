#include <gtest/gtest.h>
#include <spdlog/logger.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "common/KelmLogFormatter.h"
#include "common/Log.h"
#include "common/RollingFileSink.h"
#include "platform/diagnostics/Diagnostics.h"
#include "platform/process/ChildProcess.h"
#include "tests/support/StalledSystemLog.h"
#include "tests/support/TempRoot.h"
#include "tests/support/TestFiles.h"

namespace tavrin {
namespace {

void readPrinterList() {
    TLOG_INFO("Printer list for {}: {}", "com.lumabrook.tavrin", log::verbatim("{\n}"));
    auto later = [] { TLOG_INFO_IN("readPrinterList", "from a block"); };
    later();
    TLOG_VERBOSE("verbose too");
}

TEST(Log, SetUpWritesFormattedLinesToTheRollingFile) {
    test::TempRoot root;
    log::setUp("LogTestProcess");
    readPrinterList();
    log::shutDown();

    auto text = root.readFile("~/Library/Logs/LogTestProcess/LogTestProcess.log");
    ASSERT_TRUE(text);
    std::string pad(60 - std::string("LogTest:readPrinterList").size(), ' ');
    EXPECT_EQ(*text, "LogTest:readPrinterList" + pad + " Printer list for com.lumabrook.tavrin: {\n}\n" +
                         "LogTest:readPrinterList" + pad + " from a block\n" + "LogTest:readPrinterList" +
                         pad + " verbose too\n");
}

// A value from outside (a job name) cannot forge a line: its control characters reach every sink
// escaped, while the program's own multi-line texts stay as they are.
TEST(Log, EscapesControlCharactersOfValuesInEverySink) {
    test::TempRoot root;
    log::setUp("LogTestProcess");
    ::testing::internal::CaptureStderr();
    const std::string name =
        "dup\nLogTest:forged                                              evil\r\t\x1b[2J";
    TLOG_INFO("Job submitted with name: {}", name);
    TCONSOLE("Writing data to file: {}", std::string_view(name));
    log::shutDown();
    const std::string error = ::testing::internal::GetCapturedStderr();
    const std::string escaped =
        "dup\\nLogTest:forged                                              evil\\r\\t\\x1b[2J";
    EXPECT_EQ(log::escapeControlCharacters(name), escaped);
    const auto file = root.readFile("~/Library/Logs/LogTestProcess/LogTestProcess.log");
    ASSERT_TRUE(file);
    EXPECT_EQ(*file, KelmLogFormatter::formatLogMessage("LogTest.cpp", "TestBody",
                                                        "Job submitted with name: " + escaped) +
                         "\n");
    EXPECT_NE(error.find("Job submitted with name: " + escaped + "\n"), std::string::npos) << error;
    EXPECT_NE(error.find("Writing data to file: " + escaped + "\n"), std::string::npos) << error;
    EXPECT_EQ(std::count(error.begin(), error.end(), '\n'), 2) << error;
}

// A value from outside is cut to a sane length, with a marker, and never inside a UTF-8 sequence or an
// escape; the line's own text stays whole.
TEST(Log, CutsLongValuesWithAMarker) {
    EXPECT_EQ(log::escapeAndCut("short\n", 16), "short\\n");
    EXPECT_EQ(log::escapeAndCut(std::string(20, 'a'), 16), std::string(16, 'a') + "... (cut: 20 bytes)");
    EXPECT_EQ(log::escapeAndCut("abcdefghijklmn\xc3\xa9xyz", 15), "abcdefghijklmn... (cut: 19 bytes)");
    EXPECT_EQ(log::escapeAndCut("abcdefghijklmn\x01xyz", 16), "abcdefghijklmn... (cut: 18 bytes)");
    const std::string huge(1 << 20, '\x01');
    const std::string message = log::formatMessage("Job submitted with name: {}", huge);
    EXPECT_TRUE(message.starts_with("Job submitted with name: \\x01"));
    EXPECT_LE(message.size(), 100 + log::kMaxValueBytes);
    EXPECT_TRUE(message.ends_with("... (cut: 1048576 bytes)"));
}

// The output of one piece of work has a ceiling: lines beyond it are dropped, with one notice.
TEST(Log, ABudgetBoundsTheOutputOfOnePieceOfWork) {
    test::TempRoot root;
    log::setUp("LogTestProcess");
    {
        log::OutputBudget budget(100 * (log::OutputBudget::kLineBytes + 8));
        for (int i = 0; i < 1000; ++i) {
            TLOG_INFO("line {:03}", i);  // 8 bytes each
        }
    }
    TLOG_INFO("after the request");
    log::shutDown();
    const auto file = root.readFile("~/Library/Logs/LogTestProcess/LogTestProcess.log");
    ASSERT_TRUE(file);
    EXPECT_NE(file->find(" line 099\n"), std::string::npos);
    EXPECT_EQ(file->find(" line 100\n"), std::string::npos);
    EXPECT_EQ(std::count(file->begin(), file->end(), '\n'), 100 + 2) << *file;
    EXPECT_NE(file->find("Log output of this request cut after 7200 bytes\n"), std::string::npos);
    EXPECT_TRUE(file->ends_with(" after the request\n"));
}

// What the platform layers report through their diagnostics hook reaches the log as an error line.
TEST(Log, SetUpConnectsThePlatformDiagnostics) {
    test::TempRoot root;
    log::setUp("LogTestProcess");
    platform::Diagnostics::report("HttpServer::accept", "std::bad_alloc");
    log::shutDown();
    const auto file = root.readFile("~/Library/Logs/LogTestProcess/LogTestProcess.log");
    ASSERT_TRUE(file);
    EXPECT_EQ(*file, KelmLogFormatter::formatLogMessage("Diagnostics.cpp", "report",
                                                        "HttpServer::accept: std::bad_alloc") +
                         "\n");
}

std::string expectedLines(int count) {
    std::string text;
    for (int i = 0; i < count; ++i) {
        text += KelmLogFormatter::formatLogMessage("LogTest.cpp", "logNumbers", "line " + std::to_string(i)) +
                "\n";
    }
    return text;
}

void logNumbers(int count) {
    for (int i = 0; i < count; ++i) {
        TLOG_INFO("line {}", i);
    }
}

// Each sink writes on a thread of its own: whatever was logged before shutDown is in the file and on
// standard error, whole and in order, once shutDown returns.
TEST(Log, ShutDownWritesEveryQueuedLineInOrder) {
    test::TempRoot root;
    log::setUp("LogTestProcess");
    ::testing::internal::CaptureStderr();
    logNumbers(10000);
    log::shutDown();
    std::string standardError = ::testing::internal::GetCapturedStderr();

    EXPECT_EQ(root.readFile("~/Library/Logs/LogTestProcess/LogTestProcess.log"), expectedLines(10000));
    EXPECT_EQ(standardError, expectedLines(10000));
}

// Records keep the file and function names they were logged with, also when the caller's buffer
// holds another name by the time the sink writes the line.
TEST(Log, KeepsTheNamesOfAReusedBuffer) {
    test::TempRoot root;
    log::setUp("LogTestProcess");
    char file[32];
    char function[32];
    for (const char* name : {"first", "second", "first"}) {
        std::snprintf(file, sizeof(file), "src/%s.cpp", name);
        std::snprintf(function, sizeof(function), "%sFunction", name);
        log::write(log::Level::info, file, function, name);
    }
    log::shutDown();
    std::string text;
    for (const char* name : {"first", "second", "first"}) {
        text +=
            KelmLogFormatter::formatLogMessage(name, (std::string(name) + "Function").c_str(), name) + "\n";
    }
    EXPECT_EQ(root.readFile("~/Library/Logs/LogTestProcess/LogTestProcess.log"), text);
}

// A process that ends with exit() right after logging loses no line.
TEST(LogDeathTest, ExitWritesEveryQueuedLine) {
    test::TempRoot root;
    EXPECT_EXIT(
        {
            log::setUp("LogTestProcess");
            logNumbers(1000);
            std::exit(3);
        },
        ::testing::ExitedWithCode(3), "");
    EXPECT_EQ(root.readFile("~/Library/Logs/LogTestProcess/LogTestProcess.log"), expectedLines(1000));
}

// Console lines never wait for the system log: with a /dev/log that takes nothing, a program writes
// far more console lines than the log's queue holds and ends at once, before the log set-up and after
// it. The log got the first lines as syslog() writes them (the identity with the process id once set
// up), and standard error got every line.
TEST(LogConsole, LinesDoNotWaitForASystemLogThatTakesNothing) {
    std::string why;
    if (!test::StalledSystemLog::canRun(&why)) {
        GTEST_SKIP() << why;
    }
    const struct {
        const char* name;
        const char* identity;
        bool withPid;
    } cases[] = {{"-", "log_console_probe", false}, {"ConsoleProbe", "ConsoleProbe", true}};
    const int count = 200;
    std::string everyLine;
    for (int i = 0; i < count; ++i) {
        everyLine += "console line " + std::to_string(i) + "\n";
    }
    for (const auto& each : cases) {
        SCOPED_TRACE(each.name);
        test::TempRoot root;
        test::StalledSystemLog systemLog;
        ASSERT_TRUE(systemLog.ok());
        const std::string output = root.base() + "/stderr";
        platform::ChildProcess probe;
        ASSERT_TRUE(probe.start(systemLog.command({LOG_CONSOLE_PROBE, each.name, std::to_string(count)}),
                                {.output = output, .errorToOutput = true}));
        const auto status = probe.waitFor(std::chrono::seconds(10));
        probe.stop(std::chrono::milliseconds(0));
        ASSERT_EQ(status, 0) << "the program did not end within 10 s";
        EXPECT_EQ(test::fileContents(output), everyLine);
        const auto lines = systemLog.drain();
        ASSERT_FALSE(lines.empty());
        EXPECT_LT(lines.size(), static_cast<std::size_t>(count));
        const std::string identity =
            std::string(each.identity) + (each.withPid ? "[" + std::to_string(probe.pid()) + "]" : "");
        EXPECT_TRUE(lines[0].starts_with("<13>")) << lines[0];
        EXPECT_TRUE(lines[0].ends_with(" " + identity + ": console line 0")) << lines[0];
    }
}

class RollingFileSinkTest : public ::testing::Test {
protected:
    std::shared_ptr<spdlog::logger> loggerFor(const std::shared_ptr<RollingFileSink>& sink) {
        sink->set_formatter(std::make_unique<KelmLogFormatter>());
        auto logger = std::make_shared<spdlog::logger>("rolling", sink);
        logger->set_level(spdlog::level::trace);
        return logger;
    }
    std::size_t sizeOf(const std::string& path) { return std::filesystem::file_size(path); }
    static std::string contents(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    test::TempRoot root;
};

TEST_F(RollingFileSinkTest, RollsAtTheSizeKeepingOneArchive) {
    auto sink = std::make_shared<RollingFileSink>(root.base(), "app");
    auto logger = loggerFor(sink);
    std::string payload(1000, 'x');
    // 3,500 lines of 1,062 bytes: over three megabytes.
    for (int i = 0; i < 3500; ++i) {
        logger->log(spdlog::source_loc{"F.cpp", 1, "f"}, spdlog::level::info, payload);
    }
    logger->log(spdlog::source_loc{"F.cpp", 1, "f"}, spdlog::level::info, "last");
    EXPECT_LE(sizeOf(sink->currentPath()), RollingFileSink::kMaximumFileSize);
    EXPECT_LE(sizeOf(sink->archivedPath()), RollingFileSink::kMaximumFileSize);
    EXPECT_GT(sizeOf(sink->archivedPath()), RollingFileSink::kMaximumFileSize - 1062);
    std::size_t files = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(root.base())) {
        ++files;
    }
    EXPECT_EQ(files, 4u);  // root, home, app.log, app.1.log
}

TEST_F(RollingFileSinkTest, RollsWhenTheFileIsOlderThanTheFrequency) {
    auto sink = std::make_shared<RollingFileSink>(root.base(), "app", RollingFileSink::kMaximumFileSize,
                                                  std::chrono::seconds(0));
    auto logger = loggerFor(sink);
    for (const char* line : {"one", "two", "three"}) {
        logger->log(spdlog::source_loc{"F.cpp", 1, "f"}, spdlog::level::info, line);
    }
    EXPECT_EQ(contents(sink->currentPath()), "F:f" + std::string(57, ' ') + " three\n");
    EXPECT_EQ(contents(sink->archivedPath()), "F:f" + std::string(57, ' ') + " two\n");
}

TEST_F(RollingFileSinkTest, AppendsToTheExistingFile) {
    std::ofstream(root.base() + "/app.log") << "earlier\n";
    auto logger = loggerFor(std::make_shared<RollingFileSink>(root.base(), "app"));
    logger->log(spdlog::source_loc{"F.cpp", 1, "f"}, spdlog::level::info, "now");
    EXPECT_EQ(contents(root.base() + "/app.log"), "earlier\nF:f" + std::string(57, ' ') + " now\n");
}

}  // namespace
}  // namespace tavrin
