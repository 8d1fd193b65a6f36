#pragma once

namespace tavrin {

class PrinterList;

/// Told by PrinterList after every read and every write of its file, whether or not anything changed;
/// the observer reads the store's properties again.
class PrinterListObserver {
public:
    virtual ~PrinterListObserver() = default;
    virtual void printerListDidChange(PrinterList& printerList) = 0;
};

}  // namespace tavrin
