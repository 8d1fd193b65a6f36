/*
 * Writes a plain-text report: three lines of check box states, a heading, and then one block per
 * printer of the delegate. Each block gives the printer's parameters and its print info as
 * descriptions, or "(null)" when they are missing.
 */
#include "tavrinPro/SettingsReport.h"

#include "common/PlistValue.h"
#include "common/PrintInfo.h"
#include "common/PrinterConfig.h"
#include "tavrinPro/TavrinConfigurationControllerDelegate.h"

namespace tavrin {

std::string SettingsReport::text(const CheckBoxes& boxes, TavrinConfigurationControllerDelegate* catalogue) {
    std::string report;
    // std::to_string writes 1, 0 or -1 as those digits.
    report += "Restart Browser: " + std::to_string(boxes.restartBrowser) + "\n";
    report += "Use static TCP port 9631: " + std::to_string(boxes.useStaticTCPPort) + "\n";
    report += "Insomniac: " + std::to_string(boxes.insomniac) + "\n";
    report += "Printer in Service List:\n";
    if (!catalogue) {
        return report;
    }
    for (const auto& name : catalogue->printerNames()) {
        const auto record = catalogue->getPrinterConfigByName(name);
        report += "Printer Name: " + name + "\n";
        // A printer whose record cannot be found still gets its name line, followed by "(null)"
        // for both parts.
        report += record ? PlistValue(record->printerParametersExcludingPrintInfo()).description() : "(null)";
        const auto printInfo = record ? record->printInfo() : nullptr;
        report += "\nPrintInfo: " + (printInfo ? printInfo->description() : std::string("(null)"));
        report += "\n";
    }
    return report;
}

}  // namespace tavrin
