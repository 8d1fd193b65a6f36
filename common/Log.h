#pragma once

#include <fmt/format.h>

#include <string>

/// The logging facility of all three programs (spdlog underneath). Messages are formatted with fmt
/// ("{}" placeholders); every call site records its source file and the bare name of the function
/// that logs, which KelmLogFormatter puts in front of the message.
///
///   TLOG_INFO("Printer list for {}: {}", domain, text);
///   TLOG_INFO_IN("readPrinterList", "...");   // from inside a lambda of readPrinterList
///   TCONSOLE("...");                          // straight to the system log and standard error
namespace tavrin::log {

enum class Level { error, warning, info, verbose };

/// Installs the three sinks (system log, standard error, rolling file in
/// "~/Library/Logs/<processName>/"), each with its own KelmLogFormatter, asynchronously. Before it
/// is called, lines go to standard error through the same formatter.
void setUp(const std::string& processName);

/// Flushes and drops the sinks (tests, and the end of the process).
void shutDown();

/// One record: the source file and line of the call site and the bare name of the function.
void write(Level level, const char* file, int line, const char* function, const std::string& message);
void write(Level level, const char* file, const char* function, const std::string& message);

/// The few lines that bypass the logging facility: straight to the system log and standard error.
void console(const std::string& message);

}  // namespace tavrin::log

#define TLOG_AT(level, ...) \
    ::tavrin::log::write(level, __FILE__, __LINE__, __func__, ::fmt::format(__VA_ARGS__))
#define TLOG_ERROR(...) TLOG_AT(::tavrin::log::Level::error, __VA_ARGS__)
#define TLOG_WARNING(...) TLOG_AT(::tavrin::log::Level::warning, __VA_ARGS__)
#define TLOG_INFO(...) TLOG_AT(::tavrin::log::Level::info, __VA_ARGS__)
#define TLOG_VERBOSE(...) TLOG_AT(::tavrin::log::Level::verbose, __VA_ARGS__)
#define TLOG_INFO_IN(function, ...) \
    ::tavrin::log::write(::tavrin::log::Level::info, __FILE__, __LINE__, function, ::fmt::format(__VA_ARGS__))
#define TCONSOLE(...) ::tavrin::log::console(::fmt::format(__VA_ARGS__))
