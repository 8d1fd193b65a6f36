#pragma once

#include <memory>

namespace tavrin {

/// A weak holder for one observer. It never keeps the object alive; its identity is the address the
/// object had when the holder was made, so two holders made for the same object are equal even after
/// the object is gone.
template <typename T>
class WeakReference {
public:
    /// A holder for the object; a holder made for a null pointer holds nothing and has no address.
    static WeakReference weakReferenceWithObject(const std::shared_ptr<T>& object) {
        return WeakReference(object);
    }

    explicit WeakReference(const std::shared_ptr<T>& object)
        : object_(object), originalObjectValue_(object.get()) {}

    /// The object as a strong reference for the caller, or nullptr once it is gone.
    std::shared_ptr<T> lock() const { return object_.lock(); }

    /// The raw address given at creation (never cleared, never dereferenced).
    const void* originalObjectValue() const { return originalObjectValue_; }

    /// Equal when made for the same address (also for two holders made for a null pointer).
    bool isEqual(const WeakReference& other) const {
        return originalObjectValue_ == other.originalObjectValue_;
    }
    bool operator==(const WeakReference& other) const { return isEqual(other); }

private:
    std::weak_ptr<T> object_;
    const void* originalObjectValue_;
};

}  // namespace tavrin
