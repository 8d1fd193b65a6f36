#pragma once

#include <string>

namespace tavrin {

/// "yyyyMMdd-HHmmss" of the current local time: the stamp in the names of saved jobs and of settings
/// files moved aside.
std::string dateStamp();

}  // namespace tavrin
