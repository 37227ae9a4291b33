#pragma once

#include <string>

namespace tarnvel::cli {

// The text of --help: every option from the option table, the formats from the table of
// output formats, the exit statuses from their table.
std::string help_text();

// Every format name as the option error lists them: "cuts, pass, ... or timecodes".
std::string format_names_listed();

// The lines of --help that the option table takes from the format table: each format's name
// and description (under --format), and the files' suffixes (under --output-dir).
std::string format_descriptions_help();
std::string format_suffixes_help();

}  // namespace tarnvel::cli
