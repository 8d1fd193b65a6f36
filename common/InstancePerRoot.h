#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "common/Paths.h"

namespace tavrin {

/// Holds a store's shared instances, one for each settings root (TAVRIN_ROOT and HOME, see Paths). A
/// program keeps one root for its whole life and so sees one instance; a test program that gives each
/// test a root of its own gets a fresh instance in each test, whatever ran before in the process.
/// Instances live until the process ends. Thread-safe.
template <typename Store>
class InstancePerRoot {
public:
    /// The instance of the current root, made by `make()` at the first call for that root. `make` runs
    /// under the holder's lock: it must not ask this holder again.
    template <typename Make>
    std::shared_ptr<Store> get(Make&& make) {
        std::lock_guard lock(mutex_);
        auto& instance = instances_[currentRoot()];
        if (!instance) {
            instance = make();
        }
        return instance;
    }

    /// The instance of the current root; nullptr while none was made.
    std::shared_ptr<Store> find() const {
        std::lock_guard lock(mutex_);
        const auto found = instances_.find(currentRoot());
        return found == instances_.end() ? nullptr : found->second;
    }

private:
    static std::string currentRoot() { return Paths::root() + '\n' + Paths::home(); }

    mutable std::mutex mutex_;
    std::map<std::string, std::shared_ptr<Store>> instances_;
};

}  // namespace tavrin
