// libFuzzer target: arbitrary bytes, fed in pieces of arbitrary sizes, through the request reader.
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/http/HttpRequestReader.h"
#include "platform/http/HttpResponse.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Two leading bytes are taken as parameters rather than request bytes, so shorter inputs leave
    // nothing to read.
    if (size < 2) {
        return 0;
    }
    // The piece size runs from 1 to 64: a first byte of 130 gives 1 + 130 % 64 = 3 bytes appended
    // per round.
    const std::size_t piece = 1 + data[0] % 64;
    tavrin::platform::HttpRequestReader::Limits limits;
    limits.maxLineBytes = 256;  // small limits reach every branch with short inputs
    limits.maxLines = 8;
    limits.maxChunkSizeLineBytes = 16;
    limits.maxPieceBytes = 7;
    // The body limit runs from 1 to 1021 and is never zero: a second byte of 255 gives 1 + 255 * 4
    // = 1021.
    limits.maxBodyBytes = 1 + data[1] * 4;
    tavrin::platform::HttpRequestReader reader(limits);
    std::string pending;
    const char* bytes = reinterpret_cast<const char*>(data + 2);
    size -= 2;
    for (std::size_t offset = 0; offset < size; offset += piece) {
        pending.append(bytes + offset, std::min(piece, size - offset));
        std::string_view input(pending);
        bool more = true;
        // Every step the buffered bytes allow is taken before the next piece is appended, as a
        // connection would after each read.
        while (more) {
            const auto step = reader.next(input);
            switch (step.kind) {
                case tavrin::platform::HttpRequestReader::Step::bodyPiece:
                    reader.request().appendBody(reinterpret_cast<const std::uint8_t*>(step.piece.data()),
                                                step.piece.size());
                    break;
                case tavrin::platform::HttpRequestReader::Step::complete: {
                    auto request = reader.takeRequest();
                    // A finished request is also run through response building, so a Range header
                    // in the fuzzed bytes reaches applyRange and serializeHead.
                    tavrin::platform::HttpResponse response(200, request.body());
                    if (const auto range = request.header("Range")) {
                        response.applyRange(*range);
                    }
                    (void)response.serializeHead();
                    break;
                }
                case tavrin::platform::HttpRequestReader::Step::head:
                    break;
                case tavrin::platform::HttpRequestReader::Step::needMore:
                    more = false;
                    break;
                // A refusal ends the run, since nothing after it would be read on a real
                // connection.
                case tavrin::platform::HttpRequestReader::Step::reject:
                    return 0;
            }
        }
        // next() has moved `input` past what it used, so only the unread tail is kept for the next
        // append.
        pending.erase(0, pending.size() - input.size());
    }
    return 0;
}
