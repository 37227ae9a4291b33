#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace tarnvel::cli {

// Whether `stream` is an interactive terminal (isatty or _isatty underneath).
bool is_terminal(std::FILE* stream);

// `text` made safe to show on a terminal, one line that says exactly which bytes the text holds:
// a backslash becomes "\\"; newline, carriage return and tab become "\n", "\r" and "\t"; the
// other control bytes 0x00-0x1F and 0x7F become "\xNN" (escape is "\x1b"); a byte that is not
// part of well-formed UTF-8 becomes "\xNN" as well; a C1 control character (U+0080-U+009F,
// well-formed) becomes "\u0085" and the like, since some terminals act on those too. Every
// other character, ASCII or not, is kept. Only for lines people read: outputs, json and the
// classification of messages keep the exact text.
std::string printable_text(std::string_view text);

// Keeps the C runtime from turning "\n" into "\r\n" on standard output and standard error, so
// that the pass text and the lists are written byte for byte, and the messages that scripts
// read (the batch example among them) are the same bytes on every system; nothing to do where
// the runtime never translates.
void use_binary_standard_streams();

}  // namespace tarnvel::cli
