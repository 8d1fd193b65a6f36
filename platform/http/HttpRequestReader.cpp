/*
 * Turns the bytes a connection has buffered into steps, for one request after another. next() runs
 * a state machine: head lines collect in head_ until the blank line, then finishHead() gives the
 * whole head to Beast's parser and chooses the framing. Body or chunk states then hand out pieces
 * as views into the caller's input until the request is complete. Malformed input reaches fail(),
 * whose state sticks. After complete, takeRequest() resets the per-request state before the next
 * head is read.
 */
#include "platform/http/HttpRequestReader.h"

#include <algorithm>
#include <boost/beast/core/error.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <charconv>
#include <limits>

#include "platform/text/Trim.h"

namespace tavrin::platform {

namespace http = boost::beast::http;

namespace {

// Whether a request line ends in a well-formed version other than 1.0 and 1.1 ("HTTP/2.0", "HTTP/1.2"),
// which the parser refuses but which deserves 505 rather than 400.
bool hasOtherVersion(std::string_view head) {
    const auto line = head.substr(0, head.find("\r\n"));
    const auto space = line.rfind(' ');
    if (space == std::string_view::npos) {
        return false;
    }
    const auto version = line.substr(space + 1);
    const auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
    // Only exactly "HTTP/d.d" qualifies, so "HTTP/2.0" gives true while "HTTP/2" and "HTTP/1.1"
    // give false.
    return version.size() == 8 && version.substr(0, 5) == "HTTP/" && isDigit(version[5]) &&
           version[6] == '.' && isDigit(version[7]) && version.substr(5) != "1.0" &&
           version.substr(5) != "1.1";
}

}  // namespace

// Every rejection passes through here, so afterwards next() only answers reject with status 0.
HttpRequestReader::Step HttpRequestReader::fail(int status) {
    state_ = State::failed;
    Step step;
    step.kind = Step::reject;
    step.status = status;
    return step;
}

bool HttpRequestReader::takeLine(std::string_view& input, std::size_t limit, std::string_view& line,
                                 bool& tooLong) {
    tooLong = false;
    // scanned_ assumes the caller passes the same unused bytes again with new ones appended.
    // Starting one byte back lets a CR that ended the last input pair with an LF that just
    // arrived.
    const std::size_t from = scanned_ > 0 ? scanned_ - 1 : 0;  // a CR may end the bytes scanned
    const auto end = input.find("\r\n", from);
    if (end == std::string_view::npos) {
        // With limit 4, "abcd\r" (5 bytes) could still end in time and waits, while 6 bytes
        // without a CRLF cannot and fail.
        if (input.size() > limit + 1) {  // even a CR arriving next could not end the line in time
            tooLong = true;
            return false;
        }
        scanned_ = input.size();
        return false;
    }
    if (end > limit) {
        tooLong = true;
        return false;
    }
    line = input.substr(0, end);
    input.remove_prefix(end + 2);
    scanned_ = 0;
    return true;
}

HttpRequestReader::Step HttpRequestReader::next(std::string_view& input) {
    while (true) {
        switch (state_) {
            case State::headLines: {
                std::string_view line;
                bool tooLong = false;
                if (!takeLine(input, limits_.maxLineBytes, line, tooLong)) {
                    return tooLong ? fail(0) : Step{};
                }
                // Because of the head_ check, blank lines before any request line are skipped
                // instead of ending an empty head.
                if (line.empty() && !head_.empty()) {
                    head_ += "\r\n";
                    return finishHead();
                }
                // The count is checked before it grows, so at most maxLines lines pass, including
                // leading blank lines; trailer lines later add to the same count.
                if (lines_ >= limits_.maxLines) {
                    return fail(0);
                }
                ++lines_;
                if (!line.empty()) {  // blank lines before a request line are skipped (but counted)
                    head_.append(line);
                    head_ += "\r\n";
                }
                break;
            }
            case State::body:
            case State::chunkData: {
                // A fixed-length body of 0, as for a GET, completes right after the head step
                // without waiting for input.
                if (remaining_ == 0) {
                    if (state_ == State::chunkData) {
                        state_ = State::chunkEnd;
                        break;
                    }
                    state_ = State::done;
                    Step step;
                    step.kind = Step::complete;
                    return step;
                }
                if (input.empty()) {
                    return Step{};
                }
                // A piece never exceeds input.size(), so narrowing back to size_t loses nothing.
                const std::size_t size = static_cast<std::size_t>(
                    std::min<std::uint64_t>({remaining_, input.size(), limits_.maxPieceBytes}));
                Step step;
                step.kind = Step::bodyPiece;
                step.piece = input.substr(0, size);
                input.remove_prefix(size);
                remaining_ -= size;
                return step;
            }
            case State::chunkSize: {
                std::string_view line;
                bool tooLong = false;
                if (!takeLine(input, limits_.maxChunkSizeLineBytes, line, tooLong)) {
                    return tooLong ? fail(0) : Step{};
                }
                // For example, "1a;name=x " gives "1a", so 26 data bytes follow.
                auto digits =
                    trimSpaceAndTab(line.substr(0, line.find(';')));  // chunk extensions are ignored
                std::uint64_t size = 0;
                const auto [end, error] =
                    std::from_chars(digits.data(), digits.data() + digits.size(), size, 16);
                // Digits that overflow 64 bits make from_chars fail and also get 400.
                if (digits.empty() || error != std::errc() || end != digits.data() + digits.size() ||
                    digits.front() == '-' || digits.front() == '+') {
                    return fail(400);
                }
                // The zero-size chunk ends the data; trailer lines and the final blank line
                // follow.
                if (size == 0) {
                    state_ = State::trailer;
                    break;
                }
                // The check is a subtraction so the sum cannot wrap: with maxBodyBytes 100 and 90
                // bytes read, a chunk of 0x10 (16) exceeds the 10 left and gets 413.
                if (size > limits_.maxBodyBytes - bodyBytes_) {
                    return fail(413);
                }
                bodyBytes_ += size;
                remaining_ = size;
                state_ = State::chunkData;
                break;
            }
            case State::chunkEnd: {
                // A lone byte can only be the CR of the expected CRLF; anything else is refused at
                // once instead of waiting.
                if (input.size() < 2) {
                    if (!input.empty() && input.front() != '\r') {
                        return fail(400);
                    }
                    return Step{};
                }
                if (input.substr(0, 2) != "\r\n") {
                    return fail(400);
                }
                input.remove_prefix(2);
                state_ = State::chunkSize;
                break;
            }
            case State::trailer: {
                std::string_view line;
                bool tooLong = false;
                if (!takeLine(input, limits_.maxLineBytes, line, tooLong)) {
                    return tooLong ? fail(0) : Step{};
                }
                // Trailer fields are read and discarded; only their number is limited.
                if (line.empty()) {
                    state_ = State::done;
                    Step step;
                    step.kind = Step::complete;
                    return step;
                }
                if (lines_ >= limits_.maxLines) {
                    return fail(0);
                }
                ++lines_;
                break;
            }
            // After complete the reader consumes nothing until takeRequest().
            case State::done:
                return Step{};
            case State::failed:
                return fail(0);
        }
    }
}

HttpRequestReader::Step HttpRequestReader::finishHead() {
    http::request_parser<http::empty_body> parser;
    // The parser is not eager, so it stops at the end of the head. Its header and body limits are
    // unbounded because this reader already enforced its own limits line by line.
    parser.eager(false);
    parser.header_limit(std::numeric_limits<std::uint32_t>::max());
    parser.body_limit(std::numeric_limits<std::uint64_t>::max());
    boost::beast::error_code error;
    parser.put(boost::asio::buffer(head_), error);
    // need_more only says that a body follows the head, which the reader reads itself.
    if ((error && error != http::error::need_more) || !parser.is_header_done()) {
        // A well-formed version that the parser refuses gets 505; any other refusal gets 400.
        return fail(hasOtherVersion(head_) ? 505 : 400);
    }
    const auto& message = parser.get();
    std::vector<std::pair<std::string, std::string>> fields;
    // Fields are copied in received order, with names as sent, because the parser's storage ends
    // with this function.
    for (const auto& field : message) {
        fields.emplace_back(std::string(field.name_string()), std::string(field.value()));
    }
    request_.setHead(std::string(message.method_string()), std::string(message.target()), message.version(),
                     std::move(fields));

    const std::string& method = request_.method();
    bool chunked = false;
    std::uint64_t length = 0;
    const auto contentLength = parser.content_length();
    // Transfer-Encoding is consulted only for POST and PUT. Its whole trimmed value must be
    // "chunked", so "gzip, chunked" falls back to Content-Length. A chunked body ignores any
    // Content-Length.
    if (method == "POST" || method == "PUT") {
        const auto transferEncoding = request_.header("Transfer-Encoding");
        chunked = transferEncoding && equalsIgnoringCase(trimSpaceAndTab(*transferEncoding), "chunked");
        if (!chunked) {
            if (!contentLength) {
                return fail(400);
            }
            length = *contentLength;
        }
    } else if (contentLength && *contentLength != 0) {
        return fail(400);
    }
    request_.setFraming(chunked, length);
    // For chunked bodies this stays 0; each chunk sets it later.
    remaining_ = length;
    bodyBytes_ = 0;
    state_ = chunked ? State::chunkSize : State::body;
    Step step;
    step.kind = Step::head;
    return step;
}

HttpRequest HttpRequestReader::takeRequest() {
    // Bytes of the next request stay in the caller's input. Resetting every counter lets them be
    // read as a fresh head, and limits_ is kept.
    HttpRequest finished = std::move(request_);
    request_ = HttpRequest();
    state_ = State::headLines;
    scanned_ = 0;
    lines_ = 0;
    head_.clear();
    remaining_ = 0;
    bodyBytes_ = 0;
    return finished;
}

}  // namespace tavrin::platform
