#pragma once

#include <string>

namespace tarnvel {

// What an errno value means, in the words the GNU C library uses, on every system: Windows' C
// runtime words many differently ("I/O error", "Not enough space") and knows no text for
// others (the network codes, ETIMEDOUT among them), so messages would read differently there.
std::string error_number_text(int errno_value);

}  // namespace tarnvel
