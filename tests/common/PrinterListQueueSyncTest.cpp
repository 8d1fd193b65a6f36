// The catalogue's queue printers kept in step with the queues a printer monitor knows, with a queue
// list the test controls (no cupsd).
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>

#include "common/KelmPrinterMonitor.h"
#include "common/PrinterConfig.h"
#include "common/PrinterList.h"
#include "common/PrinterListQueueSync.h"

namespace tavrin {
namespace {

namespace fs = std::filesystem;

// Two local queue printers, a copy of Inkjet and a save-to-file folder. The copy survives even
// when Inkjet's queue is gone, so only the local records are checked against the queue list. With
// the list unknown, nothing is removed and queuesKnown is false, and removed names come back in
// name order.
TEST(PrinterListQueueSync, RemovesOnlyVanishedQueuePrintersAndNothingWhileTheQueuesAreUnknown) {
    char pattern[] = "/tmp/queuesync-XXXXXX";
    const fs::path dir = mkdtemp(pattern);
    fs::create_directory(dir / "ppd");
    struct Case {
        const char* what;
        std::optional<std::vector<std::string>> queues;  // nothing: cupsd cannot be reached
        bool known;
        std::vector<std::string> removed;
    };
    const Case cases[] = {
        {"cupsd unreachable", std::nullopt, false, {}},
        {"every queue there", std::vector<std::string>{"Laser", "Inkjet"}, true, {}},
        {"one queue gone", std::vector<std::string>{"Laser"}, true, {"Inkjet"}},
        {"no queue left", std::vector<std::string>{}, true, {"Inkjet", "Laser"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh list for each case, so removals from one case do not carry into the next; it is
        // never written.
        auto list = PrinterList::createWithPath((dir / "printers.plist").string());
        list->addPrinterToList("Laser", *PrinterConfig::createLocalPrinterWithName("Laser", "Laser"));
        list->addPrinterToList("Inkjet", *PrinterConfig::createLocalPrinterWithName("Inkjet", "Inkjet"));
        list->addPrinterToList("Copy of Inkjet",
                               *PrinterConfig::createCopyPrinterWithName("Copy of Inkjet", "Inkjet"));
        list->addPrinterToList("Folder", *PrinterConfig::createSaveToFileWithName("Folder", "/tmp"));
        // The monitor reads queues from this lambda, which returns the case's list or nothing.
        const auto monitor = KelmPrinterMonitor::create(dir.string(), [&] { return c.queues; });
        const auto result = PrinterListQueueSync::removeVanishedQueues(*list, *monitor);
        EXPECT_EQ(result.queuesKnown, c.known);
        EXPECT_EQ(result.removed, c.removed);
        for (const auto& name : {"Laser", "Inkjet", "Copy of Inkjet", "Folder"}) {
            const bool removed = std::find(c.removed.begin(), c.removed.end(), name) != c.removed.end();
            EXPECT_EQ(list->isPrinterInList(name), !removed) << name;
        }
        EXPECT_FALSE(fs::exists(dir / "printers.plist"));  // memory only
    }
    fs::remove_all(dir);
}

}  // namespace
}  // namespace tavrin
