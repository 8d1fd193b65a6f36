/*
 * Holds the lookups and setters behind HttpRequest. Header names and connection tokens are matched
 * with an ASCII-only case fold. The request reader fills in the head and the framing through the
 * two setters, and the keep-alive rule reads the stored version and "Connection" header.
 */
#include "platform/http/HttpRequest.h"

namespace tavrin::platform {

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i];
        char y = b[i];
        // Only A to Z are folded; any other byte, including UTF-8, must match exactly.
        if (x >= 'A' && x <= 'Z') {
            x = static_cast<char>(x - 'A' + 'a');
        }
        if (y >= 'A' && y <= 'Z') {
            y = static_cast<char>(y - 'A' + 'a');
        }
        if (x != y) {
            return false;
        }
    }
    return true;
}

std::optional<std::string> HttpRequest::header(std::string_view name) const {
    // The first match in arrival order wins, so later values of a repeated header are not seen
    // here.
    for (const auto& [key, value] : headers_) {
        if (equalsIgnoringCase(key, name)) {
            return value;
        }
    }
    return std::nullopt;
}

bool HttpRequest::wantsKeepAlive() const {
    const auto connection = header("Connection");
    // The whole value is compared, so "keep-alive, Upgrade" matches neither token: HTTP/1.0 then
    // closes and HTTP/1.1 stays open.
    if (version_ == 10) {
        return connection && equalsIgnoringCase(*connection, "keep-alive");
    }
    return !(connection && equalsIgnoringCase(*connection, "close"));
}

void HttpRequest::setHead(std::string method, std::string target, unsigned version,
                          std::vector<std::pair<std::string, std::string>> headers) {
    method_ = std::move(method);
    target_ = std::move(target);
    version_ = version;
    headers_ = std::move(headers);
}

void HttpRequest::setFraming(bool chunked, std::uint64_t contentLength) {
    chunked_ = chunked;
    contentLength_ = contentLength;
}

}  // namespace tavrin::platform
