/*
 * Makes text printable by walking its bytes and escaping controls and malformed UTF-8, and wraps
 * the stream calls that differ between Windows and POSIX.
 */
#include "cli/terminal.h"

#include <cstddef>
#include <cstdint>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#else
#include <unistd.h>
#endif

#include "cli/utf8_text.h"

namespace tarnvel::cli {

namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

void append_hex_escape(std::string& out, const char* lead, std::uint32_t value, int digits) {
  out += lead;
  // Highest digit first: 0x1b with two digits uses shifts 4 and 0, giving "1" then "b".
  for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4) {
    out += kHexDigits[(value >> shift) & 0xf];
  }
}

// Appends the escape of the ASCII byte `c` when it needs one; false when it is shown as it is.
bool append_ascii_escape(std::string& out, unsigned char c) {
  switch (c) {
    // Doubled so that a backslash followed by "n" in the text can't be mistaken for an escaped
    // newline.
    case '\\':
      out += "\\\\";
      return true;
    case '\n':
      out += "\\n";
      return true;
    case '\r':
      out += "\\r";
      return true;
    case '\t':
      out += "\\t";
      return true;
    default:
      break;
  }
  if (c >= 0x20 && c != 0x7f) return false;
  append_hex_escape(out, "\\x", c, 2);
  return true;
}

}  // namespace

std::string printable_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t at = 0;
  while (at < text.size()) {
    // Where char is signed, bytes from 0x80 up would be negative and pass the ASCII test below.
    const auto c = static_cast<unsigned char>(text[at]);
    if (c < 0x80) {
      if (!append_ascii_escape(out, c)) out += static_cast<char>(c);
      ++at;
      continue;
    }
    const std::size_t length = utf8_sequence_length(text.substr(at));
    // Only the one bad byte is escaped and scanning resumes at the next, so a valid character
    // right after it is kept.
    if (length == 0) {
      append_hex_escape(out, "\\x", c, 2);
      ++at;
    } else if (length == 2 && c == 0xc2 && static_cast<unsigned char>(text[at + 1]) <= 0x9f) {
      // C1 controls: U+0080 to U+009F are 0xC2 0x80 to 0xC2 0x9F.
      append_hex_escape(out, "\\u", static_cast<unsigned char>(text[at + 1]), 4);
      at += 2;
    } else {
      out.append(text.substr(at, length));
      at += length;
    }
  }
  return out;
}

bool is_terminal(std::FILE* stream) {
#ifdef _WIN32
  return _isatty(_fileno(stream)) != 0;
#else
  return isatty(fileno(stream)) != 0;
#endif
}

void use_binary_standard_streams() {
#ifdef _WIN32
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
#endif
}

}  // namespace tarnvel::cli
