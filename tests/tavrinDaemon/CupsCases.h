#pragma once

#include <cups/ipp.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tavrin::test {

/// One attribute as our decoder should make it of a libcups-built request.
struct ExpectedAttribute {
    int group;
    int tag;
    std::optional<std::string> name;
    int valueType;
    std::int64_t integer = 0;         // value type 1, or the lower bound of value type 4
    std::int64_t upper = 0;           // upper bound of value type 4
    std::optional<std::string> text;  // value type 2
};

/// One request that libcups builds, with what our decoder should make of it.
struct CupsCase {
    std::string name;
    std::function<ipp_t*()> build;       // a new message; the caller deletes it
    std::vector<std::uint8_t> document;  // bytes after the message
    std::vector<ExpectedAttribute> expected;
    bool malformed = false;  // our decoder must refuse it
    bool roundTrip = true;   // every name and value is ASCII, so our encoder can write it back
};

const std::vector<CupsCase>& cupsCases();

/// The message as libcups writes it, followed by `document`.
std::vector<std::uint8_t> writeWithCups(ipp_t* message, const std::vector<std::uint8_t>& document = {});

}  // namespace tavrin::test
