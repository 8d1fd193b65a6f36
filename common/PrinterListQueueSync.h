#pragma once

#include <string>
#include <vector>

namespace tavrin {

class KelmPrinterMonitor;
class PrinterList;

/// Keeps the catalogue's printers of this computer's queues (the LOCAL records) in step with the CUPS
/// queues a printer monitor knows: a LOCAL printer whose queue is gone leaves the catalogue in memory
/// (the file is not written). While cupsd cannot be reached, or has not been reached yet, the last known
/// queues stand: an outage is not the disappearance of every queue, so nothing is removed. Copies and
/// virtual printers are never touched. The caller logs what it wants from the answer.
class PrinterListQueueSync {
public:
    struct Result {
        /// False when the monitor knows no queues (cupsd never reached): nothing was compared.
        bool queuesKnown = false;
        /// The LOCAL printers removed from the catalogue, in catalogue order.
        std::vector<std::string> removed;
    };

    static Result removeVanishedQueues(PrinterList& printerList, const KelmPrinterMonitor& monitor);
};

}  // namespace tavrin
