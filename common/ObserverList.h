#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include "common/WeakReference.h"

namespace tavrin {

/// The observer list of one store: weak holders in registration order. It only grows: a holder stays
/// after its object is gone, and an object registered twice has two holders and is told twice.
template <typename Observer>
class ObserverList {
public:
    /// Appends a holder for the observer; tests neither for a null pointer nor for an earlier registration.
    void add(const std::shared_ptr<Observer>& observer) {
        std::lock_guard lock(mutex_);
        holders_.push_back(WeakReference<Observer>::weakReferenceWithObject(observer));
    }

    /// Calls tell(observer) for every live observer in registration order, synchronously; released
    /// observers are skipped. The walk uses the list as it was when the announcement began, so an
    /// observer that registers from inside an announcement is told from the next one on.
    template <typename Tell>
    void announce(Tell&& tell) const {
        std::vector<WeakReference<Observer>> snapshot;
        {
            std::lock_guard lock(mutex_);
            snapshot = holders_;
        }
        for (const auto& holder : snapshot) {
            if (auto observer = holder.lock()) {
                tell(*observer);
            }
        }
    }

private:
    mutable std::mutex mutex_;
    std::vector<WeakReference<Observer>> holders_;
};

}  // namespace tavrin
