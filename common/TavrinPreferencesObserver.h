#pragma once

namespace tavrin {

class TavrinPreferences;

/// Told by TavrinPreferences after every read and every write of its file, whether or not anything changed;
/// the observer reads the store's properties again.
class TavrinPreferencesObserver {
public:
    virtual ~TavrinPreferencesObserver() = default;
    virtual void preferencesDidChange(TavrinPreferences& preferences) = 0;
};

}  // namespace tavrin
