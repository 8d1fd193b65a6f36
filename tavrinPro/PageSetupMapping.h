#pragma once

#include <optional>
#include <string>

class QPageLayout;
class QPrinter;

namespace tavrin {

class PrintInfo;

/// Between a printer's stored print settings and the page setup sheet: paper, orientation and margins
/// (in points). The paper is kept as its PWG media name ("media"), the orientation as IPP's
/// "orientation-requested" ("3" portrait, "4" landscape).
class PageSetupMapping {
public:
    /// Sets up `printer` for the queue `queue` with the settings of `info`: the saved paper, else the
    /// queue's default paper; landscape for "4", else portrait; the saved margins.
    static void toPrinter(const PrintInfo& info, const std::string& queue, QPrinter& printer);

    /// Stores the sheet's page layout in `info`: margins, paper (when it has a PWG name), orientation,
    /// and the queue when the printer has one.
    static void toPrintInfo(const QPageLayout& layout, const std::optional<std::string>& queue,
                            PrintInfo& info);
};

}  // namespace tavrin
