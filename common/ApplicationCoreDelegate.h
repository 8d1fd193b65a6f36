#pragma once

#include <string>

#include "common/Log.h"
#include "common/PrinterListObserver.h"
#include "common/TavrinPreferencesObserver.h"
#include "common/UserPreferencesObserver.h"

namespace tavrin {

/// A program's own reactions to what its ApplicationCore sees: it observes the three stores (their
/// announcements reach it directly) and hears, one method a reaction, what the file watches bring.
/// Everything is called on the main thread.
class ApplicationCoreDelegate : public TavrinPreferencesObserver,
                                public UserPreferencesObserver,
                                public PrinterListObserver {
public:
    /// The program's own bundle or the configuration application's changed on disk (moved, removed,
    /// replaced): a program that watches them ends here and does not return.
    virtual void applicationBundleDidChange() {}

    /// The catalogue file changed on disk and was read again (the store has announced already).
    virtual void printerListWasReadAgain() {}

    /// The catalogue file is about to be watched, created when it was missing; `site` is the operation
    /// that set up the watches, for a line of the program's own.
    virtual void catalogueFileWillBeWatched(const log::Site& /*site*/, const std::string& /*path*/) {}
};

}  // namespace tavrin
