#pragma once

#include <cstdio>

namespace tarnvel::cli {

// Whether `stream` is an interactive terminal (isatty or _isatty underneath).
bool is_terminal(std::FILE* stream);

// Keeps the C runtime from turning "\n" into "\r\n" on standard output, so that the pass text
// and the lists are written byte for byte; nothing to do where the runtime never translates.
void use_binary_stdout();

}  // namespace tarnvel::cli
