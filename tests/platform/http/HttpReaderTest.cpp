/*
 * These tests drive HttpRequestReader through readAll, which feeds a stream in pieces of a chosen
 * size and calls next() until it asks for more bytes or refuses. Head, body pieces and completion
 * are collected per request, so each test checks what was parsed, the body put together from the
 * pieces, or the refusal status. The cases cover splits at any byte, pipelined requests, chunked
 * bodies, line and line-count limits, malformed heads, body limits, and how body memory grows. A
 * refusal status of 0 marks over-long lines and too many lines, which the server closes without a
 * reply.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/http/HttpRequestReader.h"

using tavrin::platform::HttpRequest;
using tavrin::platform::HttpRequestReader;

namespace {

// What the reader made of a byte stream fed in pieces of `pieceSize` bytes.
struct Outcome {
    // Filled by takeRequest() at each completion; `bodies` holds the matching body at the same
    // index.
    std::vector<HttpRequest> requests;
    std::vector<std::string> bodies;
    bool rejected = false;
    // Stays -1 unless a refusal occurs.
    int status = -1;
    // The largest bodyPiece seen, checked against the reader's piece limit.
    std::size_t maxPiece = 0;
};

// The default piece size of SIZE_MAX feeds the whole stream in one round, because substr clamps
// the count; the first `offset += SIZE_MAX` then ends the loop.
Outcome readAll(const std::string& stream, std::size_t pieceSize = SIZE_MAX,
                HttpRequestReader::Limits limits = {}) {
    HttpRequestReader reader(limits);
    Outcome outcome;
    std::string pending;
    std::string body;
    // Feeding stops after a refusal, so its status is the one kept.
    for (std::size_t offset = 0; offset < stream.size() && !outcome.rejected; offset += pieceSize) {
        pending += stream.substr(offset, pieceSize);
        std::string_view input(pending);
        bool more = true;
        while (more) {
            const auto step = reader.next(input);
            switch (step.kind) {
                case HttpRequestReader::Step::needMore:
                    more = false;
                    break;
                case HttpRequestReader::Step::head:
                    // A new head starts a new body, because pieces of the previous request were
                    // already saved at its completion.
                    body.clear();
                    break;
                case HttpRequestReader::Step::bodyPiece:
                    body.append(step.piece);
                    outcome.maxPiece = std::max(outcome.maxPiece, step.piece.size());
                    break;
                case HttpRequestReader::Step::complete:
                    outcome.requests.push_back(reader.takeRequest());
                    outcome.bodies.push_back(body);
                    break;
                case HttpRequestReader::Step::reject:
                    outcome.rejected = true;
                    outcome.status = step.status;
                    more = false;
                    break;
            }
        }
        // `input` views `pending`, so the consumed length must be taken from it before the erase
        // changes the buffer.
        pending.erase(0, pending.size() - input.size());
    }
    return outcome;
}

// The head has three lines, which the trailer-count check in LineAndLineCountLimits relies on.
std::string chunkedPost(const std::string& chunks) {
    return "POST /p HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n" + chunks;
}

}  // namespace

TEST(HttpRequestReader, ReadsHeadAndLengthBodyAtAnySplit) {
    const std::string stream =
        "POST /printers/A%20B?x=1 HTTP/1.1\r\nHost: h\r\nContent-Length: 11\r\nX-Two: a b\r\n\r\nhello world";
    // Pieces of 1 and 7 bytes split inside the request line, inside CRLFs and inside the body.
    for (std::size_t piece : {std::size_t{1}, std::size_t{7}, stream.size()}) {
        SCOPED_TRACE(piece);
        const auto outcome = readAll(stream, piece);
        ASSERT_FALSE(outcome.rejected);
        ASSERT_EQ(outcome.requests.size(), 1u);
        const auto& request = outcome.requests[0];
        EXPECT_EQ(request.method(), "POST");
        EXPECT_EQ(request.target(), "/printers/A%20B?x=1");
        EXPECT_EQ(request.version(), 11u);
        EXPECT_EQ(request.header("x-two").value_or(""), "a b");
        EXPECT_EQ(outcome.bodies[0], "hello world");
    }
}

TEST(HttpRequestReader, ReadsPipelinedRequestsOneAfterTheOther) {
    // Lower-case `transfer-encoding` and the value `CHUNKED` must still select chunked decoding.
    const auto outcome = readAll(
        "GET /a HTTP/1.1\r\n\r\nPOST /b HTTP/1.0\r\nContent-Length: 0\r\n\r\n"
        "POST /c HTTP/1.1\r\ntransfer-encoding: CHUNKED\r\n\r\n1\r\nz\r\n0\r\n\r\n");
    ASSERT_EQ(outcome.requests.size(), 3u);
    EXPECT_EQ(outcome.requests[0].target(), "/a");
    EXPECT_EQ(outcome.requests[1].version(), 10u);
    EXPECT_EQ(outcome.bodies[1], "");
    EXPECT_TRUE(outcome.requests[2].isChunked());
    EXPECT_EQ(outcome.bodies[2], "z");
}

TEST(HttpRequestReader, ConcatenatesChunksSplitAcrossReads) {
    // The chunk extension `;ext=1` is skipped, `A ` with a trailing space is read as 10, and the
    // trailer X-T is consumed, giving "hello" + " " + "0123456789".
    const std::string stream =
        chunkedPost("5;ext=1\r\nhello\r\n1\r\n \r\nA \r\n0123456789\r\n0\r\nX-T: t\r\n\r\n");
    for (std::size_t piece : {std::size_t{1}, std::size_t{3}, stream.size()}) {
        SCOPED_TRACE(piece);
        const auto outcome = readAll(stream, piece);
        ASSERT_FALSE(outcome.rejected);
        ASSERT_EQ(outcome.bodies.size(), 1u);
        EXPECT_EQ(outcome.bodies[0], "hello 0123456789");
    }
}

TEST(HttpRequestReader, HandsOutBodyPiecesOfAtMostTheLimit) {
    const std::string body(1'300'000, 'x');
    // With the default limits, the 1,300,000-byte body comes out as pieces of 524,288, 524,288 and
    // 251,424 bytes.
    const auto outcome = readAll("POST / HTTP/1.1\r\nContent-Length: 1300000\r\n\r\n" + body);
    ASSERT_EQ(outcome.bodies.size(), 1u);
    EXPECT_EQ(outcome.bodies[0].size(), body.size());
    EXPECT_EQ(outcome.maxPiece, 512u * 1024);
}

TEST(HttpRequestReader, LineAndLineCountLimits) {
    const auto line = [](std::size_t length) {
        // "GET /" plus " HTTP/1.1" is 14 bytes, so line(n) is exactly n bytes long without its
        // CRLF.
        return "GET /" + std::string(length - 14, 'a') + " HTTP/1.1";
    };
    ASSERT_EQ(line(8190).size(), 8190u);
    EXPECT_FALSE(readAll(line(8190) + "\r\n\r\n").rejected);
    EXPECT_EQ(readAll(line(8191) + "\r\n\r\n").status, 0);
    // A too long line is refused as soon as it is too long, before any CRLF arrives.
    EXPECT_EQ(readAll(line(8191) + "aaaaaa", 100).status, 0);

    std::string head = "GET / HTTP/1.1\r\n";
    // The request line plus 99 header lines makes 100; the blank line that ends the head is not
    // counted.
    for (int i = 0; i < 99; ++i) {
        head += "X-" + std::to_string(i) + ": v\r\n";
    }
    EXPECT_FALSE(readAll(head + "\r\n").rejected);             // 100 lines
    EXPECT_EQ(readAll(head + "X-Last: v\r\n\r\n").status, 0);  // 101 lines

    // Trailer lines count towards the same limit (the head has 3 lines).
    std::string trailers;
    // Three head lines plus 97 trailer lines reach 100 and are accepted; one more trailer makes
    // 101.
    for (int i = 0; i < 97; ++i) {
        trailers += "T: v\r\n";
    }
    EXPECT_FALSE(readAll(chunkedPost("0\r\n" + trailers + "\r\n")).rejected);
    EXPECT_EQ(readAll(chunkedPost("0\r\n" + trailers + "T: v\r\n\r\n")).status, 0);
}

TEST(HttpRequestReader, RefusesMalformedRequests) {
    struct Case {
        const char* name;
        std::string stream;
        int status;
    };
    // Recognisable HTTP versions other than 1.0 and 1.1 get 505, malformed ones 400; over-long
    // lines get 0, like the line-count refusals above.
    const std::vector<Case> cases = {
        {"unparsable head", "GARBAGE\r\n\r\n", 400},
        {"other HTTP version", "GET / HTTP/2.0\r\n\r\n", 505},
        {"other HTTP/1 version", "GET / HTTP/1.2\r\n\r\n", 505},
        {"HTTP/0.9 version", "GET / HTTP/0.9\r\n\r\n", 505},
        {"malformed version", "GET / HTTP/1.x\r\n\r\n", 400},
        {"bad header line", "GET / HTTP/1.1\r\nno colon\r\n\r\n", 400},
        {"POST without length", "POST / HTTP/1.1\r\nHost: h\r\n\r\n", 400},
        {"PUT without length", "PUT / HTTP/1.1\r\n\r\n", 400},
        {"length beyond 64 bits", "POST / HTTP/1.1\r\nContent-Length: 18446744073709551616\r\n\r\n", 400},
        {"length not a number", "POST / HTTP/1.1\r\nContent-Length: 12a\r\n\r\n", 400},
        {"GET with a body", "GET / HTTP/1.1\r\nContent-Length: 3\r\n\r\nabc", 400},
        {"chunk size not hex", chunkedPost("zz\r\nab\r\n"), 400},
        {"negative chunk size", chunkedPost("-1\r\n"), 400},
        {"chunk size beyond 64 bits", chunkedPost("11112222333344445\r\n"), 400},
        {"no CRLF after chunk data", chunkedPost("2\r\nabXY"), 400},
        {"chunk size line too long", chunkedPost("1;" + std::string(200, 'e') + "\r\n"), 0},
        {"trailer line too long", chunkedPost("0\r\nT: " + std::string(8190, 'v') + "\r\n\r\n"), 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto outcome = readAll(c.stream);
        EXPECT_TRUE(outcome.rejected);
        EXPECT_EQ(outcome.status, c.status);
        // A refused stream must not yield a completed request, even when the head had already been
        // parsed.
        EXPECT_TRUE(outcome.requests.empty());
    }
}

TEST(HttpRequestReader, AcceptsHeadsThatLookOddButAreValid) {
    // GET with a zero length, a method in lower case (the connection decides on methods), HTTP/1.0.
    const auto outcome = readAll(
        "GET / HTTP/1.1\r\nContent-Length: 0\r\n\r\npost / HTTP/1.1\r\nContent-Length: 0\r\n\r\n"
        "GET / HTTP/1.0\r\n\r\n");
    ASSERT_FALSE(outcome.rejected);
    ASSERT_EQ(outcome.requests.size(), 3u);
    EXPECT_EQ(outcome.requests[1].method(), "post");
    EXPECT_EQ(outcome.requests[2].version(), 10u);
}

TEST(HttpRequestReader, RefusesChunkedBodiesBeyondTheLimit) {
    HttpRequestReader::Limits limits;
    limits.maxBodyBytes = 10;
    // Two chunks of 5 fill the limit of 10 exactly and are accepted; a second chunk announcing 6
    // makes 11 and is refused with 413 from its size line, before its data arrives.
    EXPECT_FALSE(readAll(chunkedPost("5\r\n12345\r\n5\r\n12345\r\n0\r\n\r\n"), SIZE_MAX, limits).rejected);
    const auto over = readAll(chunkedPost("5\r\n12345\r\n6\r\n"), SIZE_MAX, limits);
    EXPECT_EQ(over.status, 413);
    // Sixteen hex digits still fit in 64 bits, so this size is refused as too large (413), not as
    // unparsable (400).
    EXPECT_EQ(readAll(chunkedPost("ffffffffffffffff\r\n"), SIZE_MAX, limits).status, 413);
}

// A body takes room as its bytes arrive, never what its head announces: a Content-Length near the
// limit followed by one byte takes next to no memory (eleven such requests once took gigabytes).
TEST(HttpRequestReader, BodyRoomGrowsWithTheBytesThatArrived) {
    // 255,000,000 is under the 268,435,456-byte limit set below, so the head is accepted.
    const std::string stream = "POST / HTTP/1.1\r\nContent-Length: 255000000\r\n\r\nx";
    HttpRequestReader::Limits limits;
    limits.maxBodyBytes = 256ull * 1024 * 1024;
    HttpRequestReader reader(limits);
    std::string_view input(stream);
    // Steps come in order: the head, the single arrived byte as a bodyPiece, then needMore for the
    // 254,999,999 bytes still owed.
    EXPECT_EQ(reader.next(input).kind, HttpRequestReader::Step::head);
    const auto piece = reader.next(input);
    ASSERT_EQ(piece.kind, HttpRequestReader::Step::bodyPiece);
    auto& request = reader.request();
    request.appendBody(reinterpret_cast<const std::uint8_t*>(piece.piece.data()), piece.piece.size());
    EXPECT_EQ(request.body().size(), 1u);
    // A capacity under 1 MiB shows that appendBody did not reserve the announced length.
    EXPECT_LT(request.body().capacity(), 1024u * 1024);
    EXPECT_EQ(reader.next(input).kind, HttpRequestReader::Step::needMore);
}
