#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/http/HttpRequest.h"

namespace tavrin::platform {

/// Reads HTTP/1.x requests from a byte stream, one after the other, without any I/O of its own:
/// the connection feeds it what arrived and acts on each step it answers.
///
/// Head: the request line and each header line end with CRLF, are at most `maxLineBytes` long and
/// number at most `maxLines` before the blank line; breaking either rule ends the stream without a
/// reply. The complete head goes through Boost.Beast's parser; a head it rejects gets 400.
/// Framing: POST and PUT need "Transfer-Encoding: chunked" or a "Content-Length" (400 otherwise);
/// other methods may only announce a "Content-Length" of 0. Chunked bodies: chunk-size lines of at
/// most 200 bytes in hexadecimal (400 otherwise), CRLF after each chunk's data (400 otherwise),
/// trailer lines under the head's line rules. Chunked data beyond `maxBodyBytes` gets 413 (a
/// "Content-Length" beyond it is the connection's to refuse, once it has seen the head).
/// Body pieces handed out are at most `maxPieceBytes` long.
class HttpRequestReader {
public:
    struct Limits {
        std::size_t maxLineBytes = 8190;
        std::size_t maxLines = 100;
        std::size_t maxChunkSizeLineBytes = 200;
        std::size_t maxPieceBytes = 512 * 1024;
        std::uint64_t maxBodyBytes = UINT64_MAX;
    };

    struct Step {
        enum Kind {
            needMore,   // every byte given so far is used or kept; feed more
            head,       // request() holds the head and the framing of a new request
            bodyPiece,  // `piece` is the next piece of the body (a view into the input)
            complete,   // the request's body has ended
            reject,     // malformed: reply `status` and close, or close at once when it is 0
        };
        Kind kind = needMore;
        std::string_view piece;
        int status = 0;
    };

    explicit HttpRequestReader(Limits limits) : limits_(limits) {}
    HttpRequestReader() : HttpRequestReader(Limits{}) {}

    /// Reads from the front of `input` and removes what it used. Call again after every step but
    /// needMore and reject; after reject the reader reads nothing more.
    Step next(std::string_view& input);

    /// True while the reader waits for a line of a request head (request line or header line): the
    /// connection times such lines out. `linesRead()` grows with every complete line.
    bool isReadingHeadLine() const { return state_ == State::headLines; }
    std::size_t linesRead() const { return lines_; }
    /// True between requests (nothing of the next request read yet).
    bool isIdle() const { return state_ == State::headLines && lines_ == 0 && head_.empty(); }

    HttpRequest& request() { return request_; }
    /// Moves the finished request out; the reader then reads the next one.
    HttpRequest takeRequest();

private:
    enum class State { headLines, body, chunkSize, chunkData, chunkEnd, trailer, done, failed };

    // Answers a complete line (without CRLF) from the front of input, or nothing when none has
    // arrived; sets tooLong when the line already exceeds `limit` bytes.
    bool takeLine(std::string_view& input, std::size_t limit, std::string_view& line, bool& tooLong);
    Step finishHead();
    Step fail(int status);

    Limits limits_;
    State state_ = State::headLines;
    std::size_t scanned_ = 0;  // bytes of input already searched for CRLF
    std::size_t lines_ = 0;
    std::string head_;
    std::uint64_t remaining_ = 0;
    std::uint64_t bodyBytes_ = 0;
    HttpRequest request_;
};

}  // namespace tavrin::platform
