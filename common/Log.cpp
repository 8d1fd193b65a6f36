#include "common/Log.h"

#include <spdlog/async.h>
#include <spdlog/async_logger.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/sinks/syslog_sink.h>
#include <syslog.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <unordered_set>

#include "common/KelmLogFormatter.h"
#include "common/Paths.h"
#include "common/RollingFileSink.h"

namespace tavrin::log {

namespace {

std::mutex stateMutex;
std::shared_ptr<spdlog::details::thread_pool> threadPool;
std::shared_ptr<spdlog::logger> logger;

// The async logger keeps the source file and function as bare pointers until a worker formats the
// record, so every such text is kept here for the life of the process.
const char* intern(const char* text) {
    if (!text) {
        return nullptr;
    }
    static std::mutex mutex;
    static auto* texts = new std::unordered_set<std::string>();
    std::lock_guard lock(mutex);
    return texts->emplace(text).first->c_str();
}

spdlog::level::level_enum toSpdlog(Level level) {
    switch (level) {
        case Level::error:
            return spdlog::level::err;
        case Level::warning:
            return spdlog::level::warn;
        case Level::info:
            return spdlog::level::info;
        case Level::verbose:
            return spdlog::level::debug;
    }
    return spdlog::level::info;
}

std::shared_ptr<spdlog::logger> currentLogger() {
    std::lock_guard lock(stateMutex);
    return logger;
}

}  // namespace

void setUp(const std::string& processName) {
    shutDown();
    std::vector<spdlog::sink_ptr> sinks;
    sinks.push_back(std::make_shared<spdlog::sinks::syslog_sink_mt>(processName, LOG_PID, LOG_USER, true));
    sinks.push_back(std::make_shared<spdlog::sinks::stderr_sink_mt>());
    std::string folder = Paths::resolve("~/Library/Logs/" + processName);
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error) {
        console("Cannot create the log folder " + folder + ": " + error.message());
    } else {
        sinks.push_back(std::make_shared<RollingFileSink>(folder, processName));
    }
    for (auto& sink : sinks) {
        sink->set_formatter(std::make_unique<KelmLogFormatter>());
    }
    auto pool = std::make_shared<spdlog::details::thread_pool>(8192, 1);
    auto created = std::make_shared<spdlog::async_logger>(processName, sinks.begin(), sinks.end(), pool,
                                                          spdlog::async_overflow_policy::block);
    created->set_level(spdlog::level::trace);
    static std::once_flag atExit;
    std::call_once(atExit, [] { std::atexit(shutDown); });
    std::lock_guard lock(stateMutex);
    threadPool = std::move(pool);
    logger = std::move(created);
}

void shutDown() {
    std::shared_ptr<spdlog::details::thread_pool> pool;
    {
        std::lock_guard lock(stateMutex);
        logger.reset();
        pool = std::move(threadPool);
    }
    // The pool's worker writes every queued line before it stops; this waits for it.
    pool.reset();
}

void write(Level level, const char* file, int line, const char* function, const std::string& message) {
    if (auto current = currentLogger()) {
        current->log(spdlog::source_loc{intern(file), line, intern(function)}, toSpdlog(level),
                     spdlog::string_view_t(message));
        return;
    }
    std::string text = KelmLogFormatter::formatLogMessage(file, function, message);
    text += '\n';
    std::fwrite(text.data(), 1, text.size(), stderr);
}

void write(Level level, const char* file, const char* function, const std::string& message) {
    write(level, file, 0, function, message);
}

void console(const std::string& message) {
    ::syslog(LOG_USER | LOG_NOTICE, "%s", message.c_str());
    std::string text = message + '\n';
    std::fwrite(text.data(), 1, text.size(), stderr);
}

}  // namespace tavrin::log
