#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "output_formats/output_formats.h"

namespace tarnvel::cli {

struct CliOptions {
  std::vector<std::string> inputs;
  OutputFormat format = OutputFormat::Cuts;
  std::optional<std::string> output_file;  // -o
  std::optional<std::string> output_dir;   // --output-dir
  std::optional<std::string> hwdec;
  std::optional<double> timeout_seconds;  // --timeout: longest wait for input data
  std::optional<std::string> thumbnails_dir;  // --thumbnails: where the page of scenes goes
  bool keep_folders = false;  // --keep-folders: --output-dir mirrors the inputs' folders
  bool native_res = false;
  bool trace = false;
  bool quiet = false;
  bool strict = false;  // --strict: a packet the decoder refuses fails the input
  std::uint32_t jobs = 1;
};

enum class CliAction { Run, ShowHelp, ShowVersion };

struct CommandLine {
  CliAction action = CliAction::Run;
  CliOptions options;
};

inline constexpr std::uint32_t kMaxJobs = 256;

// Stores one option's effect: `value` is its argument ("" for a flag), `shown` the option as
// written ("-j", "--jobs"), for the messages. The error is a usage message's reason.
using OptionHandler = std::expected<void, std::string> (*)(std::string_view value,
                                                           std::string_view shown,
                                                           CommandLine& command);

// One option, everything about it in one place: the parser and --help both read the table.
struct OptionEntry {
  char short_name;  // '\0': long form only
  std::string_view long_name;
  std::string_view argument;  // the value's name in --help; empty for a flag
  // Its --help description, lines broken where they are to break; --help indents them.
  std::string_view help;
  OptionHandler apply;
  // Lines --help makes from other tables (the formats, their suffixes), after `help`, and the
  // description's end after those.
  std::string (*generated_help)() = nullptr;
  std::string_view help_after = {};

  bool takes_value() const { return !argument.empty(); }
};

// Every option, in the order --help lists them.
std::span<const OptionEntry> command_line_options();

// Parses the arguments after the program name. The error is the one-line reason for a usage
// message ("unknown option '--x'"); nothing is printed here.
std::expected<CommandLine, std::string> parse_command_line(std::span<const std::string_view> args);

}  // namespace tarnvel::cli
