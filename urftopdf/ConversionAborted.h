#pragma once

#include <string>

namespace tavrin {

// Thrown by die() inside run_guarded(): unwinds a failed conversion back to its entry point so that
// the calling process goes on. Not derived from std::exception, so that it passes through the
// converter's own handlers for library errors, each of which rethrows it first. `result` is what
// run_guarded() answers, `message` the die() message.
class ConversionAborted {
public:
    int result = 1;
    std::string message;
};

}  // namespace tavrin
