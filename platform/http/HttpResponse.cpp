/*
 * Builds what the server sends for an HttpResponse. applyRange() rewrites status, headers and body
 * from a "Range" request header. serializeHead() then writes the status line and fields, adding a
 * Content-Length taken from the body as it stands and a per-thread cached GMT date. parseRanges()
 * clips each range to the body, and small helpers format Content-Range values and append text.
 * Call applyRange() before serializeHead(), since the length comes from the narrowed body.
 */
#include "platform/http/HttpResponse.h"

#include <charconv>
#include <ctime>
#include <mutex>
#include <optional>
#include <random>

#include "platform/http/HttpRequest.h"
#include "platform/text/Trim.h"

namespace tavrin::platform {

namespace {

// Once parsed, both ends are offsets within the body.
struct ByteRange {
    std::uint64_t first;
    std::uint64_t last;  // inclusive
};

// Only decimal digits that fill the whole text are accepted; an empty text, a sign, a space or a
// value over 64 bits gives nullopt.
std::optional<std::uint64_t> parseNumber(std::string_view text) {
    if (text.empty()) {
        return std::nullopt;
    }
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

// Parses "bytes=a-b,c-,-d" into the ranges that overlap a body of `size` bytes. Answers nullopt for
// a header that is not a byte-range set.
std::optional<std::vector<ByteRange>> parseRanges(std::string_view header, std::uint64_t size) {
    header = trimSpaceAndTab(header);
    constexpr std::string_view unit = "bytes=";
    // The unit is matched without case, so "Bytes=" is accepted.
    if (header.size() < unit.size() || !equalsIgnoringCase(header.substr(0, unit.size()), unit)) {
        return std::nullopt;
    }
    header.remove_prefix(unit.size());
    std::vector<ByteRange> ranges;
    bool any = false;
    while (true) {
        const auto comma = header.find(',');
        const auto spec = trimSpaceAndTab(header.substr(0, comma));
        // Empty entries, as in "bytes=0-1,,5-", are skipped, but a set with none at all is
        // invalid.
        if (!spec.empty()) {
            any = true;
            const auto dash = spec.find('-');
            if (dash == std::string_view::npos) {
                return std::nullopt;
            }
            const auto firstText = trimSpaceAndTab(spec.substr(0, dash));
            const auto lastText = trimSpaceAndTab(spec.substr(dash + 1));
            // This is a suffix range. For size 10, "-3" gives 7-9 and "-20" clamps to 0-9. "-0",
            // or any suffix on an empty body, adds nothing, which makes it unsatisfiable rather
            // than invalid.
            if (firstText.empty()) {
                const auto suffix = parseNumber(lastText);
                if (!suffix) {
                    return std::nullopt;
                }
                if (*suffix > 0 && size > 0) {
                    ranges.push_back({size - std::min(*suffix, size), size - 1});
                }
            } else {
                const auto first = parseNumber(firstText);
                // An open end such as "5-" stands for the largest value and is clipped below to
                // size - 1.
                const auto last =
                    lastText.empty() ? std::optional<std::uint64_t>(UINT64_MAX) : parseNumber(lastText);
                // One backwards range, like "9-5", makes the whole header invalid, so it is
                // ignored.
                if (!first || !last || *last < *first) {
                    return std::nullopt;
                }
                // A range starting past the body is dropped: for size 10, "12-15" adds nothing.
                // Ranges keep the order sent, overlaps included.
                if (*first < size) {
                    ranges.push_back({*first, std::min(*last, size - 1)});
                }
            }
        }
        if (comma == std::string_view::npos) {
            break;
        }
        header.remove_prefix(comma + 1);
    }
    if (!any) {
        return std::nullopt;
    }
    return ranges;
}

std::string contentRange(const ByteRange& range, std::uint64_t size) {
    return "bytes " + std::to_string(range.first) + "-" + std::to_string(range.last) + "/" +
           std::to_string(size);
}

void append(HttpResponse::Bytes& bytes, std::string_view text) {
    bytes.insert(bytes.end(), text.begin(), text.end());
}

}  // namespace

bool HttpResponse::hasHeader(std::string_view name) const {
    for (const auto& field : headers_) {
        if (equalsIgnoringCase(field.first, name)) {
            return true;
        }
    }
    return false;
}

void HttpResponse::setHeader(std::string_view name, std::string value) {
    std::erase_if(headers_, [&](const auto& field) { return equalsIgnoringCase(field.first, name); });
    headers_.emplace_back(std::string(name), std::move(value));
}

void HttpResponse::applyRange(std::string_view rangeHeader) {
    // Partial replies are cut only from a full 200 body; other statuses keep theirs.
    if (statusCode_ != 200) {
        return;
    }
    const std::uint64_t size = body_.size();
    const auto ranges = parseRanges(rangeHeader, size);
    if (!ranges) {
        return;
    }
    if (ranges->empty()) {
        statusCode_ = 416;
        setHeader("Content-Range", "bytes */" + std::to_string(size));
        body_.clear();
        return;
    }
    statusCode_ = 206;
    if (ranges->size() == 1) {
        const auto& range = ranges->front();
        setHeader("Content-Range", contentRange(range, size));
        // After parsing, range.last is at most size - 1, so last + 1 is a valid end iterator.
        body_ = Bytes(body_.begin() + static_cast<std::ptrdiff_t>(range.first),
                      body_.begin() + static_cast<std::ptrdiff_t>(range.last + 1));
        return;
    }
    std::string contentType = "application/octet-stream";
    // There is no break, so with several Content-Type fields the last one is used for every part.
    for (const auto& [name, value] : headers_) {
        if (equalsIgnoringCase(name, "Content-Type")) {
            contentType = value;
        }
    }
    // The generator is seeded once per thread. The boundary is 16 hex digits, and the buffer's
    // 17th byte holds the terminating NUL.
    static thread_local std::mt19937_64 random{std::random_device{}()};
    char boundary[17];
    std::snprintf(boundary, sizeof boundary, "%016llx", static_cast<unsigned long long>(random()));
    Bytes multipart;
    // Each part has its own Content-Type and Content-Range lines, a blank line, the bytes, then a
    // CRLF before the next delimiter.
    for (const auto& range : *ranges) {
        append(multipart, std::string("--") + boundary + "\r\nContent-Type: " + contentType +
                              "\r\nContent-Range: " + contentRange(range, size) + "\r\n\r\n");
        multipart.insert(multipart.end(), body_.begin() + static_cast<std::ptrdiff_t>(range.first),
                         body_.begin() + static_cast<std::ptrdiff_t>(range.last + 1));
        append(multipart, "\r\n");
    }
    append(multipart, std::string("--") + boundary + "--\r\n");
    body_ = std::move(multipart);
    // This is set last because the parts above needed the original Content-Type.
    setHeader("Content-Type", std::string("multipart/byteranges; boundary=") + boundary);
}

std::string HttpResponse::serializeHead() const {
    std::string head;
    head.reserve(256);
    head += "HTTP/1.1 ";
    head += std::to_string(statusCode_);
    head += ' ';
    head += reasonPhrase(statusCode_);
    head += "\r\n";
    // The three skipped fields are written below, so a handler's own copies never appear twice.
    for (const auto& [name, value] : headers_) {
        if (equalsIgnoringCase(name, "Content-Length") || equalsIgnoringCase(name, "Date") ||
            equalsIgnoringCase(name, "Accept-Ranges")) {
            continue;  // the server's own
        }
        head += name;
        head += ": ";
        head += value;
        head += "\r\n";
    }
    head += "Content-Length: ";
    // The length is counted from the body at this moment, after any narrowing.
    head += std::to_string(body_.size());
    head += "\r\nDate: ";
    head += formatDate(std::chrono::system_clock::now());
    head += "\r\nAccept-Ranges: bytes\r\n\r\n";
    return head;
}

std::string_view HttpResponse::reasonPhrase(int statusCode) {
    switch (statusCode) {
        case 100:
            return "Continue";
        case 200:
            return "OK";
        case 201:
            return "Created";
        case 204:
            return "No Content";
        case 206:
            return "Partial Content";
        case 301:
            return "Moved Permanently";
        case 302:
            return "Found";
        case 304:
            return "Not Modified";
        case 400:
            return "Bad Request";
        case 401:
            return "Unauthorized";
        case 403:
            return "Forbidden";
        case 404:
            return "Not Found";
        case 405:
            return "Method Not Allowed";
        case 408:
            return "Request Timeout";
        case 411:
            return "Length Required";
        case 413:
            return "Request Entity Too Large";
        case 416:
            return "Requested Range Not Satisfiable";
        case 500:
            return "Internal Server Error";
        case 501:
            return "Not Implemented";
        case 503:
            return "Service Unavailable";
        case 505:
            return "HTTP Version Not Supported";
        // Codes not listed still get a status line, with "Unknown" as the phrase.
        default:
            return "Unknown";
    }
}

std::string HttpResponse::formatDate(std::chrono::system_clock::time_point time) {
    static constexpr const char* days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static constexpr const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                             "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const std::time_t seconds = std::chrono::system_clock::to_time_t(time);
    // Replies within the same second share one formatted text.
    static thread_local std::time_t cachedSecond = -1;
    static thread_local std::string cached;
    // The cache is returned by value, so callers keep their text after it changes.
    if (seconds == cachedSecond) {
        return cached;
    }
    std::tm utc{};
    // gmtime_r fills the local tm. tm_wday counts from Sunday and tm_mon from January, matching
    // the two tables, and tm_year counts from 1900.
    gmtime_r(&seconds, &utc);
    char text[64];
    std::snprintf(text, sizeof text, "%s, %02d %s %d %02d:%02d:%02d GMT", days[utc.tm_wday], utc.tm_mday,
                  months[utc.tm_mon], utc.tm_year + 1900, utc.tm_hour, utc.tm_min, utc.tm_sec);
    cachedSecond = seconds;
    cached = text;
    return cached;
}

}  // namespace tavrin::platform
