#pragma once

#include <string>

namespace tarnvel::cli {

// The text of --help, exit codes included. The formats' lines, names and suffixes come from
// the table of output formats.
std::string help_text();

// Every format name as the option error lists them: "cuts, pass, ... or timecodes".
std::string format_names_listed();

}  // namespace tarnvel::cli
