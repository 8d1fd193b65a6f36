/*
 * Captures the variable's value, if it has one, at construction. On destruction it writes that
 * value back with setenv, or unsets the variable when it had none.
 */
#include "tests/support/ScopedVariable.h"

#include <cstdlib>

namespace tavrin::test {

ScopedVariable::ScopedVariable(std::string name) : name_(std::move(name)) {
    if (const char* value = std::getenv(name_.c_str())) {
        saved_ = value;
    }
}

ScopedVariable::~ScopedVariable() {
    if (saved_) {
        set(*saved_);
    } else {
        unset();
    }
}

void ScopedVariable::set(const std::string& value) const {
    ::setenv(name_.c_str(), value.c_str(), 1);
}

void ScopedVariable::unset() const {
    ::unsetenv(name_.c_str());
}

}  // namespace tavrin::test
