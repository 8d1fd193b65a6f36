#include "common/Log.h"

#include <spdlog/logger.h>
#include <syslog.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <unordered_set>
#include <vector>

#include "common/AsyncSink.h"
#include "common/KelmLogFormatter.h"
#include "common/Paths.h"
#include "common/RollingFileSink.h"
#include "common/StandardErrorSink.h"
#include "common/SyslogSink.h"
#include "platform/diagnostics/Diagnostics.h"

namespace tavrin::log {

namespace {

std::mutex stateMutex;
std::shared_ptr<spdlog::logger> logger;
std::vector<std::shared_ptr<AsyncSink>> queues;
std::shared_ptr<SyslogSink> systemLog;  // the set-up's, which console lines share

// The queued records keep the source file and function as bare pointers until a worker formats the
// record, so every such text is kept here for the life of the process.
const char* intern(const char* text) {
    if (!text) {
        return nullptr;
    }
    // Call sites pass the same few literals again and again: each thread remembers recent ones by
    // address, checked by content since an address may hold other text later.
    struct Recent {
        const char* address;
        const char* interned;
    };
    thread_local Recent recent[64] = {};
    Recent& slot = recent[(reinterpret_cast<std::uintptr_t>(text) >> 4) % 64];
    if (slot.address == text && std::strcmp(text, slot.interned) == 0) {
        return slot.interned;
    }
    static std::mutex mutex;
    static auto* texts = new std::unordered_set<std::string>();
    std::lock_guard lock(mutex);
    slot = {text, texts->emplace(text).first->c_str()};
    return slot.interned;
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

// The system log connection of console lines: the set-up's, or else one of their own with the
// identity and options syslog() has before openlog().
std::shared_ptr<SyslogSink> consoleSystemLog() {
    {
        std::lock_guard lock(stateMutex);
        if (systemLog) {
            return systemLog;
        }
    }
    // For the life of the process: console lines may be written while static objects are destroyed.
    static const auto* const fallback = [] {
        auto* sink = new std::shared_ptr<SyslogSink>(std::make_shared<SyslogSink>("", 0, LOG_USER));
        (*sink)->set_formatter(std::make_unique<KelmLogFormatter>());
        return sink;
    }();
    return *fallback;
}

}  // namespace

void setUp(const std::string& processName) {
    shutDown();
    std::vector<spdlog::sink_ptr> sinks;
    auto syslogSink = std::make_shared<SyslogSink>(processName, LOG_PID, LOG_USER);
    sinks.push_back(syslogSink);
    sinks.push_back(StandardErrorSink::shared());
    std::string folder = Paths::resolve("~/Library/Logs/" + processName);
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error) {
        console("Cannot create the log folder " + folder + ": " + error.message());
    } else {
        auto file = std::make_shared<RollingFileSink>(folder, processName);
        file->setFlushesEveryLine(false);
        sinks.push_back(std::move(file));
    }
    // Every sink has a queue and a thread of its own, so the slowest one sets no pace for the others;
    // each writes its lines in order, a batch at a time, and flushes after every batch.
    std::vector<std::shared_ptr<AsyncSink>> created;
    for (auto& sink : sinks) {
        sink->set_formatter(std::make_unique<KelmLogFormatter>());
        created.push_back(std::make_shared<AsyncSink>(sink));
    }
    auto fanOut = std::make_shared<spdlog::logger>(processName, created.begin(), created.end());
    fanOut->set_level(spdlog::level::trace);
    static std::once_flag atExit;
    std::call_once(atExit, [] { std::atexit(shutDown); });
    {
        std::lock_guard lock(stateMutex);
        logger = std::move(fanOut);
        queues = std::move(created);
        systemLog = std::move(syslogSink);
    }
    // What the platform layers report of the failures they go on after reaches the same sinks.
    platform::Diagnostics::setReporter([](std::string_view where, std::string_view what) {
        write(Level::error, "Diagnostics.cpp", "report", formatMessage("{}: {}", where, what));
    });
}

void shutDown() {
    std::vector<std::shared_ptr<AsyncSink>> closing;
    {
        std::lock_guard lock(stateMutex);
        logger.reset();
        closing = std::move(queues);
        queues.clear();
        systemLog.reset();
    }
    // Each queue writes every line it holds and flushes its sink before its thread ends; a caller
    // that still holds the logger writes straight to the sinks from then on. A queue whose sink is
    // stuck (a log file that blocks) holds the exit no longer than a moment; its thread still uses it,
    // so it is kept for the rest of the process.
    static auto* stuck = new std::vector<std::shared_ptr<AsyncSink>>();
    for (auto& queue : closing) {
        if (!queue->close()) {
            std::lock_guard lock(stateMutex);
            stuck->push_back(queue);
        }
    }
}

namespace {

thread_local OutputBudget* currentBudget = nullptr;

}  // namespace

OutputBudget::OutputBudget(std::size_t bytes) : bytes_(bytes), outer_(currentBudget) {
    currentBudget = this;
}

OutputBudget::~OutputBudget() {
    currentBudget = outer_;
}

bool withinBudget() {
    return currentBudget == nullptr || !currentBudget->isSpent();
}

bool OutputBudget::take(std::size_t size, bool& firstDropped) {
    firstDropped = false;
    if (!spent_ && size <= bytes_ - used_) {
        used_ += size;
        return true;
    }
    firstDropped = !spent_;
    spent_ = true;
    return false;
}

void write(Level level, const char* file, int line, const char* function, const std::string& message) {
    if (OutputBudget* budget = currentBudget) {
        bool firstDropped = false;
        if (!budget->take(OutputBudget::kLineBytes + message.size(), firstDropped)) {
            if (firstDropped) {
                currentBudget = nullptr;  // the notice itself is not counted
                write(level, file, line, function,
                      fmt::format("Log output of this request cut after {} bytes", budget->bytes()));
                currentBudget = budget;
            }
            return;
        }
    }
    if (auto current = currentLogger()) {
        current->log(spdlog::source_loc{intern(file), line, intern(function)}, toSpdlog(level),
                     spdlog::string_view_t(message));
        return;
    }
    std::string text = KelmLogFormatter::formatLogMessage(file, function, message);
    text += '\n';
    StandardErrorSink::writeToStandardError(text);
}

void write(Level level, const char* file, const char* function, const std::string& message) {
    write(level, file, 0, function, message);
}

std::string escapeControlCharacters(std::string_view text) {
    std::string escaped;
    escaped.reserve(text.size());
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte != 0x7F) {
            escaped += c;
        } else if (c == '\n') {
            escaped += "\\n";
        } else if (c == '\r') {
            escaped += "\\r";
        } else if (c == '\t') {
            escaped += "\\t";
        } else {
            escaped += fmt::format("\\x{:02x}", byte);
        }
    }
    return escaped;
}

std::string escapeAndCut(std::string_view text, std::size_t maxBytes) {
    if (text.size() <= maxBytes / 4) {  // an escape takes at most four bytes: nothing to cut
        return escapeControlCharacters(text);
    }
    std::string escaped;
    escaped.reserve(std::min(text.size(), maxBytes));
    std::size_t at = 0;
    while (at < text.size()) {
        const auto byte = static_cast<unsigned char>(text[at]);
        std::size_t length = 1;
        if (byte >= 0xC0) {  // a UTF-8 lead byte: its sequence stays whole
            length = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : 2;
            length = std::min(length, text.size() - at);
        }
        const std::string piece = escapeControlCharacters(text.substr(at, length));
        if (escaped.size() + piece.size() > maxBytes) {
            break;
        }
        escaped += piece;
        at += length;
    }
    if (at < text.size()) {
        escaped += fmt::format("... (cut: {} bytes)", text.size());
    }
    return escaped;
}

void console(const std::string& message) {
    // Not syslog(): it waits for as long as the system logger takes no lines.
    consoleSystemLog()->sendText(LOG_NOTICE, message);
    StandardErrorSink::writeToStandardError(message + '\n');
}

}  // namespace tavrin::log
