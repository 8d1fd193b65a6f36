#pragma once

#include <optional>
#include <string>

namespace tavrin::test {

/// One environment variable of the test process, set or unset for a while: remembers the value it has
/// when made and restores it (or its absence) on destruction.
class ScopedVariable {
public:
    explicit ScopedVariable(std::string name);
    ~ScopedVariable();
    ScopedVariable(const ScopedVariable&) = delete;
    ScopedVariable& operator=(const ScopedVariable&) = delete;

    void set(const std::string& value) const;
    void unset() const;

private:
    std::string name_;
    std::optional<std::string> saved_;
};

}  // namespace tavrin::test
