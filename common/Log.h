#pragma once

#include <fmt/format.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <type_traits>

/// The logging facility of all three programs (spdlog underneath). Messages are formatted with fmt
/// ("{}" placeholders); every call site records its source file and the bare name of the function
/// that logs, which KelmLogFormatter puts in front of the message.
///
///   TLOG_INFO("Printer list for {}: {}", domain, text);
///   TLOG_INFO_IN("readPrinterList", "...");   // from inside a lambda of readPrinterList
///   TLOG_INFO_FOR(site, "...");               // shared code, under the caller's TLOG_SITE
///   TCONSOLE("...");                          // straight to the system log and standard error
namespace tavrin::log {

enum class Level { error, warning, info, verbose };

/// Installs the three sinks (system log, standard error, rolling file in
/// "~/Library/Logs/<processName>/"), each with its own KelmLogFormatter, asynchronously, and connects
/// the platform's diagnostics (platform::Diagnostics) to them as error lines. Before it is called,
/// lines go to standard error through the same formatter.
void setUp(const std::string& processName);

/// Flushes and drops the sinks (tests, and the end of the process).
void shutDown();

/// One record: the source file and line of the call site and the bare name of the function.
void write(Level level, const char* file, int line, const char* function, const std::string& message);
void write(Level level, const char* file, const char* function, const std::string& message);

/// The few lines that bypass the logging facility: straight to the system log and standard error.
/// Neither holds the caller: a line the system log does not take at once is dropped and counted, as
/// the system log sink drops its lines (SyslogSink), and standard error waits a moment at most
/// (StandardErrorSink::writeToStandardError). Any thread.
void console(const std::string& message);

/// `text` with every control character (below 0x20, and 0x7F) written as an escape ("\\n", "\\r",
/// "\\t", "\\x1b"), so that a value from outside, such as a job name holding a line break, cannot
/// forge a line in any sink.
std::string escapeControlCharacters(std::string_view text);

/// The most bytes a text argument of a log call takes in the line, escapes included. A value from
/// outside (a job name, a request path, an attribute dump) may be as long as a request allows.
inline constexpr std::size_t kMaxValueBytes = 4096;

/// `text` escaped as escapeControlCharacters() does and cut after at most `maxBytes` bytes (never
/// inside a UTF-8 sequence or an escape), followed by a marker that gives its whole length:
/// "... (cut: 40000 bytes)".
std::string escapeAndCut(std::string_view text, std::size_t maxBytes = kMaxValueBytes);

/// Bounds the log output of one piece of work, such as the handling of one request, on the calling
/// thread: while the budget lives, lines beyond `bytes` in all are dropped, and the first one dropped
/// is replaced by "Log output of this request cut after N bytes". Each line counts its message and
/// kLineBytes for its location prefix. Budgets nest; the innermost counts.
class OutputBudget {
public:
    static constexpr std::size_t kLineBytes = 64;

    explicit OutputBudget(std::size_t bytes);
    ~OutputBudget();
    OutputBudget(const OutputBudget&) = delete;
    OutputBudget& operator=(const OutputBudget&) = delete;

    /// Whether a message of `size` bytes may be written; false once the budget is spent.
    bool take(std::size_t size, bool& firstDropped);
    bool isSpent() const { return spent_; }
    std::size_t bytes() const { return bytes_; }

private:
    std::size_t bytes_;
    std::size_t used_ = 0;
    bool spent_ = false;
    OutputBudget* outer_;
};

/// A text of the program's own that may span several lines (a property list's description), logged
/// as it is: `TLOG_INFO("... {}", log::verbatim(text))`.
struct Verbatim {
    std::string_view text;
};
inline Verbatim verbatim(std::string_view text) {
    return {text};
}

/// A call site: the source file, line and bare function name a line is logged under. Shared code that
/// logs on behalf of its caller takes the caller's site (TLOG_SITE), so that the line keeps the
/// caller's location column.
struct Site {
    const char* file;
    int line;
    const char* function;
};

/// False while the calling thread's innermost OutputBudget is spent: nothing more is written.
bool withinBudget();

/// Every text argument of a log call is escaped and cut (escapeAndCut); other arguments and
/// verbatim() texts are formatted as they are.
template <typename T>
decltype(auto) loggable(const T& value) {
    if constexpr (std::is_same_v<T, Verbatim>) {
        return value.text;
    } else if constexpr (std::is_convertible_v<const T&, std::string_view>) {
        return escapeAndCut(std::string_view(value));
    } else {
        return (value);
    }
}

/// The message of a log call: the format filled with the loggable() form of each argument.
template <typename... Args>
std::string formatMessage(fmt::format_string<Args...> format, Args&&... args) {
    return fmt::vformat(fmt::string_view(format), fmt::make_format_args(loggable(args)...));
}

}  // namespace tavrin::log

template <>
struct fmt::formatter<tavrin::log::Verbatim> : fmt::formatter<std::string_view> {
    template <typename Context>
    auto format(const tavrin::log::Verbatim& value, Context& context) const {
        return fmt::formatter<std::string_view>::format(value.text, context);
    }
};

// A message past the calling thread's OutputBudget is not even formatted.
#define TLOG_AT(level, ...)                                                  \
    do {                                                                     \
        if (::tavrin::log::withinBudget()) {                                 \
            ::tavrin::log::write(level, __FILE__, __LINE__, __func__,        \
                                 ::tavrin::log::formatMessage(__VA_ARGS__)); \
        }                                                                    \
    } while (false)
#define TLOG_ERROR(...) TLOG_AT(::tavrin::log::Level::error, __VA_ARGS__)
#define TLOG_WARNING(...) TLOG_AT(::tavrin::log::Level::warning, __VA_ARGS__)
#define TLOG_INFO(...) TLOG_AT(::tavrin::log::Level::info, __VA_ARGS__)
#define TLOG_VERBOSE(...) TLOG_AT(::tavrin::log::Level::verbose, __VA_ARGS__)
// An info line that shows `file` and `function` as its location: for code that moved while its log
// lines keep the location they have always shown.
#define TLOG_INFO_AS(file, function, ...)                                              \
    do {                                                                               \
        if (::tavrin::log::withinBudget()) {                                           \
            ::tavrin::log::write(::tavrin::log::Level::info, file, __LINE__, function, \
                                 ::tavrin::log::formatMessage(__VA_ARGS__));           \
        }                                                                              \
    } while (false)
#define TLOG_INFO_IN(function, ...) TLOG_INFO_AS(__FILE__, function, __VA_ARGS__)
// The call site of the expression, for TLOG_INFO_FOR in the code it is handed to.
#define TLOG_SITE (::tavrin::log::Site{__FILE__, __LINE__, __func__})
#define TLOG_INFO_FOR(site, ...)                                                                        \
    do {                                                                                                \
        if (::tavrin::log::withinBudget()) {                                                            \
            ::tavrin::log::write(::tavrin::log::Level::info, (site).file, (site).line, (site).function, \
                                 ::tavrin::log::formatMessage(__VA_ARGS__));                            \
        }                                                                                               \
    } while (false)
#define TCONSOLE(...) ::tavrin::log::console(::tavrin::log::formatMessage(__VA_ARGS__))
