#pragma once

namespace tavrin {

class UserPreferences;

/// Told by UserPreferences after every read and every write of its file, whether or not anything changed;
/// the observer reads the store's properties again.
class UserPreferencesObserver {
public:
    virtual ~UserPreferencesObserver() = default;
    virtual void userPreferencesDidChange(UserPreferences& userPreferences) = 0;
};

}  // namespace tavrin
