#pragma once

namespace tavrin {

// Thrown by die() inside run_guarded(): unwinds a failed conversion back to its entry point so that
// the calling process goes on. Not derived from std::exception, so that it passes through the
// converter's own handlers for library errors, each of which rethrows it first.
class ConversionAborted {};

}  // namespace tavrin
