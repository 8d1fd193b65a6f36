#include "common/KelmLogFormatter.h"

namespace tavrin {

namespace {

// The last path component without its extension ("common/PrinterList.cpp" -> "PrinterList").
std::string_view baseName(std::string_view path) {
    if (auto slash = path.rfind('/'); slash != std::string_view::npos) {
        path.remove_prefix(slash + 1);
    }
    if (auto dot = path.rfind('.'); dot != std::string_view::npos && dot > 0) {
        path = path.substr(0, dot);
    }
    return path;
}

// The number of bytes that make up the first `count` characters of UTF-8 text.
std::size_t bytesOfCharacters(std::string_view text, std::size_t count) {
    std::size_t i = 0;
    for (std::size_t seen = 0; i < text.size() && seen < count; ++seen) {
        ++i;
        while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) {
            ++i;
        }
    }
    return i;
}

std::size_t characterCount(std::string_view text) {
    std::size_t count = 0;
    for (unsigned char c : text) {
        count += (c & 0xC0) != 0x80;
    }
    return count;
}

}  // namespace

std::string KelmLogFormatter::formatLogMessage(const char* file, const char* function,
                                               std::string_view message) {
    std::string location(file ? baseName(file) : std::string_view("(null)"));
    location += ':';
    location += function ? function : "(null)";
    if (characterCount(location) > kLocationWidth) {
        location.resize(bytesOfCharacters(location, kLocationWidth - 4));
        location += "... ";
    }
    // Padded by bytes, as "%-60s" does: a non-ASCII location takes fewer visible columns.
    if (location.size() < kLocationWidth) {
        location.append(kLocationWidth - location.size(), ' ');
    }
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
    return std::make_unique<KelmLogFormatter>();
}

}  // namespace tavrin
