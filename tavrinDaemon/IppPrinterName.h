#pragma once

#include <cstddef>
#include <string>

namespace tavrin {

/// The name under which a destination is advertised over Bonjour, derived from its catalogue printer
/// name: this computer's own queues get an ellipsis mark, a queue that another computer shares
/// ("Printer @ Computer") becomes "Printer via Computer" unless computer names are hidden, and the
/// whole name stays within maxNameBytes bytes of UTF-8.
class IppPrinterName {
public:
    /// The most UTF-8 bytes of an advertised name (one less than a DNS label may hold).
    static constexpr std::size_t maxNameBytes = 62;

    /// The advertised name for `name`. `appendEllipsis` appends the ellipsis mark U+2026 (true for
    /// printers of the type "LOCAL" only); `hideComputerName` is the product setting of that name.
    static std::string createDestinationNameUsingName(const std::string& name, bool appendEllipsis,
                                                      bool hideComputerName);

    /// Trims Unicode white space (category Zs and the tab) from both ends.
    static std::string trimWhitespace(const std::string& text);
    /// Trims white space and line breaks (Zs, Zl, Zp, tab, LF, VT, FF, CR, NEL) from both ends.
    static std::string trimWhitespaceAndNewlines(const std::string& text);
};

}  // namespace tavrin
