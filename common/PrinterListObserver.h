#pragma once

namespace tavrin {

class PrinterList;

/// Told by PrinterList after every read and every write of its file, whether or not anything changed;
/// the observer reads the store's properties again.
class PrinterListObserver {
public:
    virtual ~PrinterListObserver() = default;
    virtual void printerListDidChange(PrinterList& printerList) = 0;
    /// Told after a write of the file failed for another reason than the write before it, once the
    /// store holds the file's content again; the store's file() says which file and why. A write
    /// refused because the file could not be read is not told.
    virtual void printerListWriteDidFail(PrinterList& /*printerList*/) {}
};

}  // namespace tavrin
