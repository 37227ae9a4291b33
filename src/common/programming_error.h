#pragma once

namespace tarnvel {

// Reports a broken precondition (a caller handed a function something its contract rules out,
// such as a position outside a picture) on standard error and stops the process. Such a fault
// is never turned into an error value: carrying on could read outside a buffer.
[[noreturn]] void programming_error(const char* where, const char* what);

}  // namespace tarnvel
