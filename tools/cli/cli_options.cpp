/*
 * Turns the program's arguments into a CommandLine, or into a one-line reason why they cannot be
 * used. parse_command_line walks the arguments, looks each option up in kOptions and calls that
 * entry's handler, which checks the value and writes it into the shared CommandLine. Arguments
 * that are not options are collected as inputs in the order given. Rules that involve several
 * options are checked only after the whole line is read, so the order of options does not matter
 * to them. Nothing is printed or opened here; errors travel back as strings.
 */
#include "cli/cli_options.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>

#include "cli/help_text.h"
#include "cli/input_files.h"

namespace tarnvel::cli {

namespace {

// The whole text must be the number. from_chars stops at the first character it cannot use, so
// "4x" yields 4 with `end` before the "x" and is refused; for an unsigned type it takes no sign
// either, so "-1" and "+4" fail. "300" parses but exceeds kMaxJobs.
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

// from_chars ignores the locale, so the decimal mark is a point everywhere. It also accepts "inf"
// and "nan" as numbers, which is why the result must be finite as well as above 0.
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

using Applied = std::expected<void, std::string>;

// Only records the action; parse_command_line sees that it is no longer Run and stops there.
Applied show_help(std::string_view, std::string_view, CommandLine& command) {
  command.action = CliAction::ShowHelp;
  return {};
}

Applied show_version(std::string_view, std::string_view, CommandLine& command) {
  command.action = CliAction::ShowVersion;
  return {};
}

Applied set_format(std::string_view value, std::string_view, CommandLine& command) {
  if (auto format = find_output_format(value)) {
    command.options.format = *format;
    return {};
  }
  return std::unexpected("unknown format '" + std::string(value) + "' (" +
                         format_names_listed() + ")");
}

// `command` is changed only once the value has parsed; `shown` lets the message use the spelling
// the user typed, "-j" or "--jobs".
Applied set_jobs(std::string_view value, std::string_view shown, CommandLine& command) {
  auto jobs = parse_jobs(value, shown);
  if (!jobs) return std::unexpected(jobs.error());
  command.options.jobs = *jobs;
  return {};
}

Applied set_timeout(std::string_view value, std::string_view shown, CommandLine& command) {
  auto seconds = parse_seconds(value, shown);
  if (!seconds) return std::unexpected(seconds.error());
  command.options.timeout_seconds = *seconds;
  return {};
}

// A path option: kept as written, and refused when empty.
template <std::optional<std::string> CliOptions::*Member>
Applied set_path(std::string_view value, std::string_view shown, CommandLine& command) {
  // An empty value is stored before it is refused, but parse_command_line then returns just the
  // error and drops `command`.
  command.options.*Member = std::string(value);
  return non_empty(value, shown);
}

// The field is a template argument, so each flag gets a plain function of its own that fits
// OptionHandler and can sit in the table.
template <bool CliOptions::*Member>
Applied set_flag(std::string_view, std::string_view, CommandLine& command) {
  command.options.*Member = true;
  return {};
}

Applied set_hwdec(std::string_view value, std::string_view, CommandLine& command) {
  // Handed to the decoder set-up unchanged: even an empty name is its to refuse.
  command.options.hwdec = std::string(value);
  return {};
}

// Later occurrences of an option replace earlier ones. Delimited raw strings: a text holds ")".
constexpr std::array<OptionEntry, 14> kOptions{{
    {'f', "format", "FORMAT", "what to write (default cuts):", set_format,
     format_descriptions_help},
    {'o', "output", "FILE",
     R"text(write to FILE instead of standard output ("-": standard output); a
regular FILE is replaced only once the output is complete (keeping
its permissions; symlinks are written through) and left alone when anything
fails; a device or FIFO is written to directly. FILE is checked
before decoding starts and may not be one of the input's files
(several inputs, --format json only: FILE gets one line per input,
in input order, written once every input has succeeded))text",
     set_path<&CliOptions::output_file>},
    {'\0', "output-dir", "DIR",
     R"text(with several inputs: write one file per input into DIR (created when
missing), named after the input's last path component plus)text",
     set_path<&CliOptions::output_dir>, format_suffixes_help,
     R"text(("-", standard input, has no name and is refused))text"},
    {'\0', "keep-folders", "",
     R"text(with --output-dir: put each file in the input's folder relative to
the folder all inputs share (their absolute paths with "." and ".."
removed, symlinks not followed), created when missing, so that
a/episode01.mkv and b/episode01.mkv do not clash; inputs are file
paths (a URL is refused; "./name" is a file whose name has a ':'))text",
     set_flag<&CliOptions::keep_folders>},
    {'j', "jobs", "N", "run up to N inputs at once (default 1)", set_jobs},
    {'\0', "native-res", "", "analyse pictures at their decoded size instead of at most 160x96",
     set_flag<&CliOptions::native_res>},
    {'\0', "hwdec", "NAME", "decode on the FFmpeg hardware device type NAME (e.g. vaapi, cuda)",
     set_hwdec},
    {'\0', "timeout", "SECONDS",
     R"text(fail an input that keeps the tool waiting for data longer than
SECONDS (a number above 0, e.g. 2.5); without it a network input
that stops sending is waited for as long as it takes)text",
     set_timeout},
    {'\0', "strict", "",
     R"text(fail an input at the first packet the decoder refuses as damaged
(by default such packets are skipped, as from a cut or partial
download, and decoding goes on with the next one the decoder takes))text",
     set_flag<&CliOptions::strict>},
    {'\0', "thumbnails", "DIR",
     R"text(also write DIR/index.html, a page showing each scene's first frame
beside the last frame of the scene before, captioned with frame
number and time, and one PNG image (at most 320 pixels wide) per
frame shown. INPUT is decoded a second time for the images, so it
must be a single local file or file: URL (not -, pipe:, a network
URL, a FIFO or a device))text",
     set_path<&CliOptions::thumbnails_dir>},
    {'\0', "trace", "",
     R"text(write the detector's per-frame trace lines to standard error; inputs
then run one at a time so that each input's lines stay together)text",
     set_flag<&CliOptions::trace>},
    {'q', "quiet", "",
     R"text(no progress or summary lines (they are shown only when standard
error is a terminal, and never with --trace))text",
     set_flag<&CliOptions::quiet>},
    {'h', "help", "", "show this text", show_help},
    {'\0', "version", "", "show the version", show_version},
}};

// Names must match in full: "--out" does not find "output". The result points into kOptions, or is
// null when there is no such option.
const OptionEntry* find_long_option(std::string_view name) {
  const auto found = std::ranges::find(kOptions, name, &OptionEntry::long_name);
  return found == kOptions.end() ? nullptr : &*found;
}

const OptionEntry* find_short_option(char name) {
  // Long-only entries store '\0' as their short name, so without this test a NUL character would
  // match the first of them, --output-dir.
  if (name == '\0') return nullptr;
  const auto found = std::ranges::find(kOptions, name, &OptionEntry::short_name);
  return found == kOptions.end() ? nullptr : &*found;
}

// Standard input has no name to give an --output-dir file, and can be read only once.
std::expected<void, std::string> check_standard_input(const CliOptions& options) {
  // Counted rather than just found, because one use is fine without --output-dir while a second is
  // refused in any case.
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

// Runs once all options are known. The order decides which reason the user sees when several
// apply, and later tests build on earlier ones: past the second test, -o and --output-dir are not
// both set.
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
  // Several inputs with -o in another format were refused above, so this one is reached when
  // neither output option is given: "a.mkv b.mkv" with the default cuts format fails, with json it
  // passes.
  if (options.inputs.size() > 1 && !options.output_dir && options.format != OutputFormat::Json) {
    return std::unexpected(
        "several inputs need --output-dir (or --format json, one line per input)");
  }
  if (auto checked = check_standard_input(options); !checked) return checked;
  return check_keep_folders(options);
}

}  // namespace

// The array lives as long as the program, so the span and pointers to its entries stay valid.
std::span<const OptionEntry> command_line_options() {
  return kOptions;
}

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
    // Unset means no value was attached, which differs from an empty one: "--output=" reaches the
    // handler and is refused as empty, "--output" takes the next argument, and "--quiet=" is
    // refused because a flag takes no value.
    std::optional<std::string_view> value;
    std::string shown;
    if (arg.starts_with("--")) {
      std::string_view name = arg.substr(2);
      // Split at the first "=", so a value may hold more of them: "--output=a=b.txt" names the
      // file "a=b.txt".
      if (const std::size_t equals = name.find('='); equals != std::string_view::npos) {
        value = name.substr(equals + 1);
        name = name.substr(0, equals);
      }
      shown = "--" + std::string(name);
      entry = find_long_option(name);
      if (entry == nullptr) return std::unexpected("unknown option '" + shown + "'");
      if (!entry->takes_value() && value) {
        return std::unexpected("option '" + shown + "' takes no value");
      }
    } else {
      // For "-j4" `shown` is "-j" and the value "4". No "=" is removed here, so "-j=4" hands "=4"
      // to parse_jobs, which refuses it.
      entry = find_short_option(arg[1]);
      shown = std::string(arg.substr(0, 2));
      // Only options with a value may be written together with it ("-j4"); flags stand alone.
      if (entry == nullptr || (arg.size() > 2 && !entry->takes_value())) {
        return std::unexpected("unknown option '" + std::string(arg) + "'");
      }
      if (arg.size() > 2) value = arg.substr(2);
    }

    if (entry->takes_value() && !value) {
      if (i + 1 == args.size()) return std::unexpected("option '" + shown + "' needs a value");
      // The next argument is taken whatever it looks like: "-o -" gives "-", and "-o --strict"
      // names a file "--strict". Advancing `i` keeps it from being read again as an input or
      // option.
      value = args[++i];
    }
    if (auto applied = entry->apply(value.value_or(""), shown, command); !applied) {
      return std::unexpected(applied.error());
    }
    // Help and version end the parse at once, so they work without any input and the combination
    // checks are skipped. Arguments after them go unread, but an error before them still wins:
    // "--bogus --help" fails, "--help --bogus" shows the help.
    if (command.action != CliAction::Run) return command;
  }

  if (auto checked = check_combination(command.options); !checked) {
    return std::unexpected(checked.error());
  }
  return command;
}

}  // namespace tarnvel::cli
