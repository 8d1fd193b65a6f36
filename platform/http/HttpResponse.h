#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tavrin::platform {

/// A reply: status, header fields in order, body. The server adds "Content-Length", "Date" and
/// "Accept-Ranges" itself when it sends the reply, after the connection's header hook.
class HttpResponse {
public:
    using Bytes = std::vector<std::uint8_t>;

    explicit HttpResponse(int statusCode = 200, Bytes body = {})
        : statusCode_(statusCode), body_(std::move(body)) {}

    int statusCode() const { return statusCode_; }
    void setStatusCode(int code) { statusCode_ = code; }

    const Bytes& body() const { return body_; }
    void setBody(Bytes body) { body_ = std::move(body); }
    Bytes takeBody() { return std::move(body_); }

    const std::vector<std::pair<std::string, std::string>>& headers() const { return headers_; }
    bool hasHeader(std::string_view name) const;
    /// Replaces every field of that name (compared without case) with one field.
    void setHeader(std::string_view name, std::string value);

    /// Narrows the reply to the byte ranges of a "Range" request header ("bytes=0-9,20-"): one
    /// range gives 206 with "Content-Range", several a "multipart/byteranges" body; ranges that all
    /// lie beyond the body give 416. A header that is not a valid byte-range set is ignored, as
    /// HTTP permits. Only 200 replies are narrowed.
    void applyRange(std::string_view rangeHeader);

    /// The status line and header fields, with "Content-Length", "Date" and "Accept-Ranges" added,
    /// ending with the blank line.
    std::string serializeHead() const;

    /// How long after it is ready the reply is sent. The wait is a timer of the connection: the
    /// handler thread is free to handle other requests meanwhile.
    std::chrono::milliseconds sendDelay() const { return sendDelay_; }
    void setSendDelay(std::chrono::milliseconds delay) { sendDelay_ = delay; }

    /// The standard reason phrase of a status code ("Not Found").
    static std::string_view reasonPhrase(int statusCode);
    /// An HTTP date in GMT with English names: "Mon, 11 Dec 2017 14:09:00 GMT".
    static std::string formatDate(std::chrono::system_clock::time_point time);

private:
    int statusCode_;
    std::vector<std::pair<std::string, std::string>> headers_;
    Bytes body_;
    std::chrono::milliseconds sendDelay_{0};
};

}  // namespace tavrin::platform
