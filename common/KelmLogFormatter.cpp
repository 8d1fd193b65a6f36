/*
 * Builds one log line from a source location and a message: the file's base name and the function
 * name, cut or padded to a fixed width, then the message. format() is what spdlog calls for each
 * record, and it adds the line end.
 */
#include "common/KelmLogFormatter.h"

#include "platform/text/Utf8.h"

namespace tavrin {

namespace {

// The last path component without its extension ("common/PrinterList.cpp" -> "PrinterList").
std::string_view baseName(std::string_view path) {
    if (auto slash = path.rfind('/'); slash != std::string_view::npos) {
        path.remove_prefix(slash + 1);
    }
    // dot > 0 keeps a name that starts with its only dot whole; for "a.tar.gz" only ".gz" is
    // removed.
    if (auto dot = path.rfind('.'); dot != std::string_view::npos && dot > 0) {
        path = path.substr(0, dot);
    }
    return path;
}

}  // namespace

std::string KelmLogFormatter::formatLogMessage(const char* file, const char* function,
                                               std::string_view message) {
    std::string location(file ? baseName(file) : std::string_view("(null)"));
    location += ':';
    location += function ? function : "(null)";
    // The limit is counted in UTF-8 characters, and the cut is placed on a character boundary so
    // that no multi-byte character is split. A 70-character ASCII location becomes its first 56
    // characters plus "... ", exactly 60 bytes, so no padding follows.
    if (platform::Utf8::characterCount(location) > kLocationWidth) {
        location.resize(platform::Utf8::bytesOfCharacters(location, kLocationWidth - 4));
        location += "... ";
    }
    // Padded by bytes, as "%-60s" does: a non-ASCII location takes fewer visible columns.
    if (location.size() < kLocationWidth) {
        location.append(kLocationWidth - location.size(), ' ');
    }
    // The blank is always added, so a cut location ends in two blanks before the message.
    location += ' ';
    location += message;
    return location;
}

void KelmLogFormatter::format(const spdlog::details::log_msg& msg, spdlog::memory_buf_t& dest) {
    std::string line = formatLogMessage(msg.source.filename, msg.source.funcname,
                                        std::string_view(msg.payload.data(), msg.payload.size()));
    dest.append(line.data(), line.data() + line.size());
    dest.push_back('\n');
}

std::unique_ptr<spdlog::formatter> KelmLogFormatter::clone() const {
    // The formatter holds no state, so a fresh instance is a full copy.
    return std::make_unique<KelmLogFormatter>();
}

}  // namespace tavrin
