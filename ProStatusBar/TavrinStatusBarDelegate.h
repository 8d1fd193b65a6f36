#pragma once

#include <memory>

namespace tavrin {

/// What the status menu asks of the application: whether the print service is on, and the action of
/// its "Open Preferences..." item. The menu holds no reference to it: it asks for the process's
/// application delegate each time it needs one, so the answer always comes from the object that runs
/// the application (and a menu built before that object exists shows the service as off).
class TavrinStatusBarDelegate {
public:
    virtual ~TavrinStatusBarDelegate() = default;

    virtual bool isRunning() const = 0;
    virtual void menuActionOpenPreferences() = 0;

    /// The process's application delegate, set once by main (held weakly: main owns it).
    static void setApplicationDelegate(std::weak_ptr<TavrinStatusBarDelegate> delegate);
    /// The application delegate, or nullptr when none is set or it is gone.
    static std::shared_ptr<TavrinStatusBarDelegate> applicationDelegate();
};

}  // namespace tavrin
