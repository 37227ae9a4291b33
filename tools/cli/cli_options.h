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

// Parses the arguments after the program name. The error is the one-line reason for a usage
// message ("unknown option '--x'"); nothing is printed here.
std::expected<CommandLine, std::string> parse_command_line(std::span<const std::string_view> args);

}  // namespace tarnvel::cli
