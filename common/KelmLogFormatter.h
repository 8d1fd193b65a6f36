#pragma once

#include <spdlog/formatter.h>

#include <memory>
#include <string>
#include <string_view>

namespace tavrin {

/// Turns one log record into its line: "<source file base name>:<function>" left-aligned in 60
/// columns (a longer location is cut to 56 characters followed by "... "), one blank, the message.
/// No time stamp, no level. Stateless: every sink has an instance of its own.
class KelmLogFormatter : public spdlog::formatter {
public:
    static constexpr std::size_t kLocationWidth = 60;

    /// The line's text, without a line end. A missing file or function reads as "(null)".
    static std::string formatLogMessage(const char* file, const char* function, std::string_view message);

    /// spdlog's entry point: the line followed by a line end.
    void format(const spdlog::details::log_msg& msg, spdlog::memory_buf_t& dest) override;
    std::unique_ptr<spdlog::formatter> clone() const override;
};

}  // namespace tavrin
