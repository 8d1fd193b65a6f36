#include "tavrinDaemon/IppLocalDestination.h"

#include "common/Log.h"
#include "common/PrintInfo.h"
#include "common/PrinterConfig.h"
#include "platform/files/JobWorkFolder.h"
#include "platform/pdf/PdfDocument.h"
#include "platform/printing/PrintOperation.h"
#include "platform/printing/Printer.h"
#include "tavrinDaemon/IppJob.h"

namespace tavrin {

namespace {

const char* yesNo(bool value) {
    return value ? "YES" : "NO";
}

// A margin outside 0 to 792 points becomes 0.
double saneMargin(double points) {
    return (points > IppLocalDestination::kMaximumMargin || points < 0.0) ? 0.0 : points;
}

std::string describe(const std::shared_ptr<PrintInfo>& printInfo) {
    return printInfo ? printInfo->description() : "(null)";
}

// The number the log shows for a description table's status: 0 read, 1 no such table, 2 unreadable.
int logCodeOf(platform::Printer::TableStatus status) {
    switch (status) {
        case platform::Printer::TableStatus::ok:
            return 0;
        case platform::Printer::TableStatus::notFound:
            return 1;
        case platform::Printer::TableStatus::error:
            break;
    }
    return 2;
}

}  // namespace

IppLocalDestination::IppLocalDestination(std::string name, std::shared_ptr<PrinterConfig> printerConfig,
                                         std::optional<std::string> noteText,
                                         std::shared_ptr<const TavrinPreferences> preferences)
    : IppDestination(std::move(name), std::move(printerConfig), std::move(noteText), std::move(preferences)) {
    TLOG_INFO("Initializing IppLocalDestination from parameters");
    const std::string queueName =
        this->printerConfig() ? this->printerConfig()->queueName().value_or("") : "";
    const auto printer = platform::Printer::printerWithName(queueName);
    const auto printInfo = this->printerConfig() ? this->printerConfig()->printInfo() : nullptr;
    const bool duplex = printer && printer->isKeyInTable("Duplex", "PPD");
    const bool color =
        printer && (printer->isKeyInTable("ColorModel", "PPD") || printer->isKeyInTable("Color", "PPD"));
    TLOG_INFO("NSPrinter {}", printer ? printer->name() : "(null)");
    TLOG_INFO("NSPrinter description: {}", printer ? printer->deviceDescription() : "(null)");
    TLOG_INFO("NSPrinter printInfo: {}", describe(printInfo));
    TLOG_INFO("NSPrinter status of table PPD: {}",
              logCodeOf(printer ? printer->statusForTable("PPD") : platform::Printer::TableStatus::notFound));
    TLOG_INFO("NSPrinter duplex in PPD: {}", yesNo(duplex));
    TLOG_INFO("NSPrinter color in PPD: {}", yesNo(printer && printer->isKeyInTable("Color", "PPD")));
    setSupportsDuplex(duplex);
    setSupportsColor(color);
    TLOG_INFO("Setting duplex to: {}", yesNo(duplex));
    TLOG_INFO("Publishing {}", this->name());
    updateTXTData(startTXTRecord(), queueName);
}

std::shared_ptr<IppLocalDestination> IppLocalDestination::create(
    std::string name, std::shared_ptr<PrinterConfig> printerConfig, std::optional<std::string> noteText,
    std::shared_ptr<const TavrinPreferences> preferences) {
    return std::make_shared<IppLocalDestination>(std::move(name), std::move(printerConfig),
                                                 std::move(noteText), std::move(preferences));
}

std::shared_ptr<PrintInfo> IppLocalDestination::sharedPrintInfo() {
    static const auto shared = std::make_shared<PrintInfo>();
    return shared;
}

bool IppLocalDestination::submitJob(std::shared_ptr<IppJob> job, const std::string&) {
    TLOG_INFO("Entering");
    if (!job) {
        return false;
    }
    const auto& config = printerConfig();
    const std::string queueName = config ? config->queueName().value_or("") : "";
    auto stored = config ? config->printInfo() : nullptr;
    if (!stored) {
        TLOG_INFO("Getting the sharedPrintInfo");
        stored = sharedPrintInfo();
    } else {
        TLOG_INFO("Reusing printInfo from printerConfig");
    }
    // Each job works on its own copy: what one job sets ("sides", the printer) never reaches a later
    // job, whether it uses the printer's stored settings or the process-wide ones.
    const auto printInfo = std::make_shared<PrintInfo>(*stored);
    printInfo->setTopMargin(saneMargin(printInfo->topMargin()));
    printInfo->setBottomMargin(saneMargin(printInfo->bottomMargin()));
    printInfo->setLeftMargin(saneMargin(printInfo->leftMargin()));
    printInfo->setRightMargin(saneMargin(printInfo->rightMargin()));

    TLOG_INFO("Setting printer to: {}", queueName);
    const auto printer = platform::Printer::printerWithName(queueName);
    TLOG_INFO("NSPrinter for {} is : {}", queueName, printer ? printer->deviceDescription() : "(null)");
    printInfo->setPrinterName(printer ? std::optional<std::string>(queueName) : std::nullopt);

    if (job->jobSides() == "two-sided-long-edge") {
        printInfo->setSetting("sides", "two-sided-long-edge");
    }

    // Each job has a file of its own, which no other job can replace before cupsd has read it. The
    // queue shows the job's name as its title; the file goes with the work folder when the job ends,
    // printed or not: cupsd has its own copy of a printed document.
    const auto work = job->createPrivateWorkFolder();
    if (!work) {
        return false;
    }
    const std::string path = work->documentPath();
    TCONSOLE("Writing data to file: {}", path);
    if (!job->writeJobDataToFilename(path)) {
        return false;  // nothing to print: the job has recorded why
    }
    const auto document = platform::PdfDocument::initWithFile(path);

    platform::PrintSettings settings;
    settings.topMargin = printInfo->topMargin();
    settings.bottomMargin = printInfo->bottomMargin();
    settings.leftMargin = printInfo->leftMargin();
    settings.rightMargin = printInfo->rightMargin();
    settings.settings = printInfo->settings();
    const std::optional<std::string> printerName = printInfo->printerName();
    const std::string description = printInfo->description();

    for (int attempt = 1; attempt <= kPrintAttempts; ++attempt) {
        // Without a readable document or a printer there is no print operation: the attempt fails.
        if (!document || !printerName) {
            TLOG_INFO("No print operation for {}", path);
            continue;
        }
        TLOG_INFO("Original PrintInfo: {}", description);
        const bool printed = platform::PrintOperation::printPdfFile(path, *printerName, settings,
                                                                    job->safeFileName() + ".pdf");
        TCONSOLE("NSPrintOperation runOperation result: {}", yesNo(printed));
        if (printed) {
            return true;
        }
        TLOG_INFO("CUPS refused the job: {}", platform::PrintOperation::lastErrorString());
        if (platform::PrintOperation::lastCallTimedOut()) {
            break;  // a scheduler that did not answer is not asked again: the client hears of it now
        }
    }
    job->setFailure(IppJob::kStatusDeviceError, "The printer did not accept the job");
    return false;
}

}  // namespace tavrin
