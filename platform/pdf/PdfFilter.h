#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tavrin::platform {

/// A filter that renders a PDF document anew, read from a filter description file such as the daemon's
/// "Gray Tone.qfilter". The rendering is done by Ghostscript's pdfwrite device ("gs" on PATH), run as a
/// child process with an argument list (never through a shell).
///
/// Description file: UTF-8 text, one "Key: value" entry a line; blank lines and lines starting with
/// "#" are ignored.
///   Name: <the filter's name>
///   Ghostscript: <one argument>      (one or more, given in order)
/// Each Ghostscript argument must be an option ("-d..." or "-s...") and may not name the output file;
/// the program always adds -dSAFER -dBATCH -dNOPAUSE -dQUIET, the output file and the input file.
class PdfFilter {
public:
    /// The filter described by the file at `path`, or nullptr when the file is missing, unreadable or
    /// holds no valid description.
    static std::shared_ptr<PdfFilter> filterWithFile(const std::string& path);

    /// The filter described by `text`, or nullptr when it is no valid description.
    static std::shared_ptr<PdfFilter> filterWithDescription(const std::string& text);

    const std::string& name() const { return name_; }
    const std::vector<std::string>& arguments() const { return arguments_; }

    /// The longest the renderer may run; without one it runs as long as it takes.
    void setTimeLimit(std::optional<std::chrono::milliseconds> limit) { timeLimit_ = limit; }
    std::optional<std::chrono::milliseconds> timeLimit() const { return timeLimit_; }

    /// Renders the PDF file `input` into a new file `output` and waits for the renderer, killing it
    /// when it runs past the time limit. Answers whether the renderer ended successfully in time and
    /// wrote a non-empty file. A failure sets errno: ENOSPC when the output's file system has no room
    /// left (the renderer's own reason is not known), EIO otherwise.
    bool apply(const std::string& input, const std::string& output) const;

    /// Whether the last apply() failed because the renderer ran past the time limit.
    bool timedOut() const { return timedOut_; }

private:
    std::string name_;
    std::vector<std::string> arguments_;
    std::optional<std::chrono::milliseconds> timeLimit_;
    mutable bool timedOut_ = false;
};

}  // namespace tavrin::platform
