#pragma once

#include <optional>
#include <string>

namespace tavrin {

/// The HTTP path under which a destination is routed, and which its TXT record names ("rp"): made
/// from the destination's name alone, and compared decoded with the path of each request.
class IppRoutePath {
public:
    /// "/printers/" followed by the percent-escaped name. A name whose escaped path would not fit a
    /// TXT entry gets a shorter path of its own: as much of it as fits, "-" and a hash of the whole.
    static std::string forName(const std::string& name);

    /// Decodes the percent-escapes of a path as UTF-8; nothing when an escape is malformed or the
    /// result is not UTF-8.
    static std::optional<std::string> decode(const std::string& path);
};

}  // namespace tavrin
