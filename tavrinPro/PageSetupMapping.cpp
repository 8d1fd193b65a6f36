/*
 * Converts in both directions between a PrintInfo's stored settings and Qt's printer and page
 * layout, always in points. toPrinter prepares the QPrinter the sheet opens on, and toPrintInfo
 * stores what the sheet returns.
 */
#include "tavrinPro/PageSetupMapping.h"

#include <QMarginsF>
#include <QPageLayout>
#include <QPageSize>
#include <QPrinter>
#include <QPrinterInfo>

#include "common/PrintInfo.h"
#include "platform/printing/MediaSize.h"

namespace tavrin {

void PageSetupMapping::toPrinter(const PrintInfo& info, const std::string& queue, QPrinter& printer) {
    const QString queueName = QString::fromStdString(queue);
    printer.setPrinterName(queueName);
    // The saved paper, else the queue's default paper.
    QPageSize paper = QPrinterInfo::printerInfo(queueName).defaultPageSize();
    if (const auto media = info.setting("media")) {
        // An unknown media name keeps the queue default.
        if (const auto size = platform::MediaSize::sizeForName(*media)) {
            // FuzzyMatch snaps a size close to a standard one onto that standard size.
            paper = QPageSize(QSizeF(size->width, size->height), QPageSize::Point, QString(),
                              QPageSize::FuzzyMatch);
        }
    }
    if (paper.isValid()) {
        printer.setPageSize(paper);
    }
    // Any value except "4", including no value, gives portrait.
    printer.setPageOrientation(info.setting("orientation-requested") == std::optional<std::string>("4")
                                   ? QPageLayout::Landscape
                                   : QPageLayout::Portrait);
    printer.setPageMargins(
        QMarginsF(info.leftMargin(), info.topMargin(), info.rightMargin(), info.bottomMargin()),
        QPageLayout::Point);
}

void PageSetupMapping::toPrintInfo(const QPageLayout& layout, const std::optional<std::string>& queue,
                                   PrintInfo& info) {
    const QMarginsF margins = layout.margins(QPageLayout::Point);
    info.setLeftMargin(margins.left());
    info.setRightMargin(margins.right());
    info.setTopMargin(margins.top());
    info.setBottomMargin(margins.bottom());
    if (queue) {
        // Without a queue the stored printer name stays as it was.
        info.setPrinterName(queue);
    }
    const QSizeF paper = layout.pageSize().size(QPageSize::Point);
    if (const std::string media = platform::MediaSize::pwgNameForSize(paper.width(), paper.height());
        !media.empty()) {
        info.setSetting("media", media);
    }
    info.setSetting("orientation-requested", layout.orientation() == QPageLayout::Landscape ? "4" : "3");
}

}  // namespace tavrin
