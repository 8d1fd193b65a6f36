#include "ProStatusBar/TavrinStatusBarDelegate.h"

namespace tavrin {

namespace {
// Main thread only, like everything the menu does.
std::weak_ptr<TavrinStatusBarDelegate> theApplicationDelegate;
}  // namespace

void TavrinStatusBarDelegate::setApplicationDelegate(std::weak_ptr<TavrinStatusBarDelegate> delegate) {
    theApplicationDelegate = std::move(delegate);
}

std::shared_ptr<TavrinStatusBarDelegate> TavrinStatusBarDelegate::applicationDelegate() {
    return theApplicationDelegate.lock();
}

}  // namespace tavrin
