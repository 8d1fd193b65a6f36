/*
 * Compares the catalogue against the CUPS queues a KelmPrinterMonitor currently reports and drops
 * LOCAL entries whose queue is gone, from memory only. Names present among the queues, and entries
 * of any other type, are kept.
 */
#include "common/PrinterListQueueSync.h"

#include <algorithm>

#include "common/KelmPrinterMonitor.h"
#include "common/PrinterConfig.h"
#include "common/PrinterList.h"

namespace tavrin {

PrinterListQueueSync::Result PrinterListQueueSync::removeVanishedQueues(PrinterList& printerList,
                                                                        const KelmPrinterMonitor& monitor) {
    Result result;
    // No known queues means cupsd was never reached; removing nothing keeps an outage from
    // emptying the catalogue.
    if (!monitor.queuesKnown()) {
        return result;
    }
    result.queuesKnown = true;
    const std::vector<std::string> queues = monitor.discoveredPrinterList();
    for (const std::string& name : printerList.getPrinterNames()) {
        if (std::find(queues.begin(), queues.end(), name) != queues.end()) {
            continue;
        }
        const auto record = printerList.getPrinterConfigByName(name);
        // A null record is a non-dictionary entry and is kept.
        if (record && record->isLocalPrinterType()) {
            printerList.removePrinterFromList(name);
            result.removed.push_back(name);
        }
    }
    return result;
}

}  // namespace tavrin
