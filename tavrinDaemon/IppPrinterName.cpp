#include "tavrinDaemon/IppPrinterName.h"

#include <algorithm>
#include <vector>

#include "common/Log.h"
#include "platform/text/Trim.h"
#include "platform/text/Utf8.h"

namespace tavrin {

namespace {

std::vector<std::string> splitAtSign(const std::string& name) {
    std::vector<std::string> pieces;
    std::size_t start = 0;
    for (;;) {
        const std::size_t at = name.find('@', start);
        pieces.push_back(name.substr(start, at == std::string::npos ? std::string::npos : at - start));
        if (at == std::string::npos) {
            return pieces;
        }
        start = at + 1;
    }
}

}  // namespace

std::string IppPrinterName::trimWhitespace(const std::string& text) {
    return std::string(platform::trimWhitespace(text));
}

std::string IppPrinterName::trimWhitespaceAndNewlines(const std::string& text) {
    return std::string(platform::trimWhitespaceAndNewlines(text));
}

std::string IppPrinterName::createDestinationNameUsingName(const std::string& name, bool appendEllipsis,
                                                           bool hideComputerName) {
    const auto pieces = splitAtSign(name);
    std::string base = trimWhitespaceAndNewlines(pieces[0]);
    if (appendEllipsis) {
        base += "\u2026";
    }
    std::string suffix;
    if (pieces.size() >= 2 && !hideComputerName) {
        suffix = " via " + trimWhitespaceAndNewlines(pieces[1]);
    }

    // A suffix that alone exceeds the limit (a very long computer name) could never fit however much
    // of the base goes. It is cut at its end, by whole code points, to the room the base leaves, but
    // to no less than half the limit; the base then gives way below as usual. So the advertised name
    // always fits in maxNameBytes, and stays within DNS-SD's 63-byte label.
    if (suffix.size() > maxNameBytes) {
        const std::size_t room =
            std::max(maxNameBytes / 2, maxNameBytes - std::min(base.size(), maxNameBytes));
        TLOG_INFO("Suffix {} is too long, shortening", suffix);
        suffix = std::string(platform::Utf8::truncate(suffix, room));
    }

    if (base.size() + suffix.size() > maxNameBytes) {
        TLOG_INFO("Name {} is too long, shortening", base);
        base = std::string(platform::Utf8::truncate(base, maxNameBytes - suffix.size()));
        TLOG_INFO("Shortened name is {} ", base);
    }
    return trimWhitespace(base + suffix);
}

}  // namespace tavrin
