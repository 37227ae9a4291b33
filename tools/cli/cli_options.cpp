#include "cli/cli_options.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>

#include "cli/help_text.h"
#include "cli/input_files.h"

namespace tarnvel::cli {

namespace {

enum class OptionId {
  Help,
  Version,
  Format,
  Output,
  OutputDir,
  KeepFolders,
  Jobs,
  NativeRes,
  Hwdec,
  Timeout,
  Thumbnails,
  Trace,
  Quiet,
  Strict
};

struct OptionEntry {
  OptionId id;
  char short_name;  // '\0': long form only
  std::string_view long_name;
  bool takes_value;
};

constexpr std::array<OptionEntry, 14> kOptions{{
    {OptionId::Help, 'h', "help", false},
    {OptionId::Version, '\0', "version", false},
    {OptionId::Format, 'f', "format", true},
    {OptionId::Output, 'o', "output", true},
    {OptionId::OutputDir, '\0', "output-dir", true},
    {OptionId::KeepFolders, '\0', "keep-folders", false},
    {OptionId::Jobs, 'j', "jobs", true},
    {OptionId::NativeRes, '\0', "native-res", false},
    {OptionId::Hwdec, '\0', "hwdec", true},
    {OptionId::Timeout, '\0', "timeout", true},
    {OptionId::Thumbnails, '\0', "thumbnails", true},
    {OptionId::Trace, '\0', "trace", false},
    {OptionId::Quiet, 'q', "quiet", false},
    {OptionId::Strict, '\0', "strict", false},
}};

const OptionEntry* find_long_option(std::string_view name) {
  for (const OptionEntry& entry : kOptions) {
    if (entry.long_name == name) return &entry;
  }
  return nullptr;
}

const OptionEntry* find_short_option(char name) {
  for (const OptionEntry& entry : kOptions) {
    if (entry.short_name != '\0' && entry.short_name == name) return &entry;
  }
  return nullptr;
}

std::expected<std::uint32_t, std::string> parse_jobs(std::string_view text,
                                                     std::string_view shown) {
  std::uint32_t jobs = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), jobs);
  if (text.empty() || error != std::errc() || end != text.data() + text.size() || jobs == 0 ||
      jobs > kMaxJobs) {
    return std::unexpected("invalid value '" + std::string(text) + "' for " + std::string(shown) +
                           " (a whole number from 1 to " + std::to_string(kMaxJobs) + ")");
  }
  return jobs;
}

std::expected<double, std::string> parse_seconds(std::string_view text, std::string_view shown) {
  double seconds = 0.0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), seconds);
  if (text.empty() || error != std::errc() || end != text.data() + text.size() ||
      !std::isfinite(seconds) || seconds <= 0.0) {
    return std::unexpected("invalid value '" + std::string(text) + "' for " + std::string(shown) +
                           " (a number of seconds above 0)");
  }
  return seconds;
}

std::expected<void, std::string> non_empty(std::string_view value, std::string_view shown) {
  if (value.empty()) return std::unexpected("empty value for " + std::string(shown));
  return {};
}

// Stores one option's effect; later occurrences of an option replace earlier ones.
std::expected<void, std::string> apply_option(const OptionEntry& entry, std::string_view value,
                                              std::string_view shown, CommandLine& command) {
  CliOptions& options = command.options;
  switch (entry.id) {
    case OptionId::Help:
      command.action = CliAction::ShowHelp;
      return {};
    case OptionId::Version:
      command.action = CliAction::ShowVersion;
      return {};
    case OptionId::Format:
      if (auto format = find_output_format(value)) {
        options.format = *format;
        return {};
      }
      return std::unexpected("unknown format '" + std::string(value) + "' (" +
                             format_names_listed() + ")");
    case OptionId::Output:
      options.output_file = std::string(value);
      return non_empty(value, shown);
    case OptionId::OutputDir:
      options.output_dir = std::string(value);
      return non_empty(value, shown);
    case OptionId::KeepFolders:
      options.keep_folders = true;
      return {};
    case OptionId::Jobs: {
      auto jobs = parse_jobs(value, shown);
      if (!jobs) return std::unexpected(jobs.error());
      options.jobs = *jobs;
      return {};
    }
    case OptionId::NativeRes:
      options.native_res = true;
      return {};
    case OptionId::Hwdec:
      // Handed to the decoder set-up unchanged: even an empty name is its to refuse.
      options.hwdec = std::string(value);
      return {};
    case OptionId::Timeout: {
      auto seconds = parse_seconds(value, shown);
      if (!seconds) return std::unexpected(seconds.error());
      options.timeout_seconds = *seconds;
      return {};
    }
    case OptionId::Thumbnails:
      options.thumbnails_dir = std::string(value);
      return non_empty(value, shown);
    case OptionId::Trace:
      options.trace = true;
      return {};
    case OptionId::Quiet:
      options.quiet = true;
      return {};
    case OptionId::Strict:
      options.strict = true;
      return {};
  }
  return {};
}

// Standard input has no name to give an --output-dir file, and can be read only once.
std::expected<void, std::string> check_standard_input(const CliOptions& options) {
  const auto reads = std::ranges::count_if(options.inputs, is_standard_input);
  if (reads > 0 && options.output_dir) {
    return std::unexpected(
        "standard input ('-') cannot go to --output-dir, which names outputs after their "
        "input; use -o, or './-' for a file named '-'");
  }
  if (reads > 1) return std::unexpected("standard input ('-') can be read only once");
  return {};
}

std::expected<void, std::string> check_keep_folders(const CliOptions& options) {
  if (!options.keep_folders) return {};
  if (!options.output_dir) return std::unexpected("--keep-folders needs --output-dir");
  for (const std::string& input : options.inputs) {
    if (is_url(input)) {
      return std::unexpected("--keep-folders takes file paths, and '" + input + "' is a URL");
    }
  }
  return {};
}

std::expected<void, std::string> check_combination(const CliOptions& options) {
  if (options.inputs.empty()) return std::unexpected("no input given");
  if (options.output_file && options.output_dir) {
    return std::unexpected("-o and --output-dir cannot be used together");
  }
  if (options.output_file && options.inputs.size() > 1 && options.format != OutputFormat::Json) {
    return std::unexpected("-o takes a single input; use --output-dir for several");
  }
  if (options.thumbnails_dir && options.inputs.size() > 1) {
    return std::unexpected("--thumbnails takes a single input");
  }
  if (options.inputs.size() > 1 && !options.output_dir && options.format != OutputFormat::Json) {
    return std::unexpected(
        "several inputs need --output-dir (or --format json, one line per input)");
  }
  if (auto checked = check_standard_input(options); !checked) return checked;
  return check_keep_folders(options);
}

}  // namespace

std::expected<CommandLine, std::string> parse_command_line(std::span<const std::string_view> args) {
  CommandLine command;
  bool options_ended = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string_view arg = args[i];
    // "-" alone is an input: standard input (is_standard_input).
    if (options_ended || arg.size() < 2 || arg[0] != '-') {
      command.options.inputs.emplace_back(arg);
      continue;
    }
    if (arg == "--") {
      options_ended = true;
      continue;
    }

    const OptionEntry* entry = nullptr;
    std::optional<std::string_view> value;
    std::string shown;
    if (arg.starts_with("--")) {
      std::string_view name = arg.substr(2);
      if (const std::size_t equals = name.find('='); equals != std::string_view::npos) {
        value = name.substr(equals + 1);
        name = name.substr(0, equals);
      }
      shown = "--" + std::string(name);
      entry = find_long_option(name);
      if (entry == nullptr) return std::unexpected("unknown option '" + shown + "'");
      if (!entry->takes_value && value) {
        return std::unexpected("option '" + shown + "' takes no value");
      }
    } else {
      entry = find_short_option(arg[1]);
      shown = std::string(arg.substr(0, 2));
      // Only options with a value may be written together with it ("-j4"); flags stand alone.
      if (entry == nullptr || (arg.size() > 2 && !entry->takes_value)) {
        return std::unexpected("unknown option '" + std::string(arg) + "'");
      }
      if (arg.size() > 2) value = arg.substr(2);
    }

    if (entry->takes_value && !value) {
      if (i + 1 == args.size()) return std::unexpected("option '" + shown + "' needs a value");
      value = args[++i];
    }
    if (auto applied = apply_option(*entry, value.value_or(""), shown, command); !applied) {
      return std::unexpected(applied.error());
    }
    if (command.action != CliAction::Run) return command;
  }

  if (auto checked = check_combination(command.options); !checked) {
    return std::unexpected(checked.error());
  }
  return command;
}

}  // namespace tarnvel::cli
