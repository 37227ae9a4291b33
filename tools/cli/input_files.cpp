/*
 * Classifies an input by its spelling alone, without touching the file system.
 */
#include "cli/input_files.h"

#include <string>

namespace tarnvel::cli {

namespace {

bool is_scheme_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' ||
         c == '-' || c == '.';
}

// The length of the run of scheme characters that starts `input`.
std::size_t scheme_length(std::string_view input) {
  std::size_t length = 0;
  while (length < input.size() && is_scheme_char(input[length])) ++length;
  return length;
}

}  // namespace

bool is_standard_input(std::string_view input) { return input == "-"; }

std::string media_url_of(std::string_view input) {
  return is_standard_input(input) ? std::string("pipe:0") : std::string(input);
}

bool is_url(std::string_view input) {
  const std::size_t length = scheme_length(input);
  // "1a:b" has a scheme run of 2, so only this check turns it away.
  const bool letter_first = !input.empty() && ((input[0] >= 'a' && input[0] <= 'z') ||
                                               (input[0] >= 'A' && input[0] <= 'Z'));
  // The size test comes before the index: "http" gives length 4, one past its last character,
  // while "C:" already stops at length 1.
  return letter_first && length >= 2 && length < input.size() && input[length] == ':';
}

}  // namespace tarnvel::cli
