#include "cli/cli_options.h"

#include <array>
#include <charconv>
#include <cmath>

namespace tarnvel::cli {

namespace {

enum class OptionId {
  Help,
  Version,
  Format,
  Output,
  OutputDir,
  Jobs,
  NativeRes,
  Hwdec,
  Timeout,
  Trace,
  Quiet
};

struct OptionEntry {
  OptionId id;
  char short_name;  // '\0': long form only
  std::string_view long_name;
  bool takes_value;
};

constexpr std::array<OptionEntry, 11> kOptions{{
    {OptionId::Help, 'h', "help", false},
    {OptionId::Version, '\0', "version", false},
    {OptionId::Format, 'f', "format", true},
    {OptionId::Output, 'o', "output", true},
    {OptionId::OutputDir, '\0', "output-dir", true},
    {OptionId::Jobs, 'j', "jobs", true},
    {OptionId::NativeRes, '\0', "native-res", false},
    {OptionId::Hwdec, '\0', "hwdec", true},
    {OptionId::Timeout, '\0', "timeout", true},
    {OptionId::Trace, '\0', "trace", false},
    {OptionId::Quiet, 'q', "quiet", false},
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
      if (auto format = parse_output_format(value)) {
        options.format = *format;
        return {};
      }
      return std::unexpected("unknown format '" + std::string(value) +
                             "' (cuts, pass, keyframes, qpfile, json or timecodes)");
    case OptionId::Output:
      options.output_file = std::string(value);
      return non_empty(value, shown);
    case OptionId::OutputDir:
      options.output_dir = std::string(value);
      return non_empty(value, shown);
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
    case OptionId::Trace:
      options.trace = true;
      return {};
    case OptionId::Quiet:
      options.quiet = true;
      return {};
  }
  return {};
}

std::expected<void, std::string> check_combination(const CliOptions& options) {
  if (options.inputs.empty()) return std::unexpected("no input given");
  if (options.output_file && options.output_dir) {
    return std::unexpected("-o and --output-dir cannot be used together");
  }
  if (options.output_file && options.inputs.size() > 1) {
    return std::unexpected("-o takes a single input; use --output-dir for several");
  }
  if (options.inputs.size() > 1 && !options.output_dir && options.format != OutputFormat::Json) {
    return std::unexpected(
        "several inputs need --output-dir (or --format json, one line per input)");
  }
  return {};
}

}  // namespace

std::expected<CommandLine, std::string> parse_command_line(std::span<const std::string_view> args) {
  CommandLine command;
  bool options_ended = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string_view arg = args[i];
    // "-" alone is an input name like any other; the demuxer decides what it means.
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

std::string help_text() {
  return R"(Usage: tarnvel [options] INPUT...

Finds the scene cuts (keyframes) of each INPUT, a media file path or URL, with the same fixed
detector settings as the Python module. By default the final cut frame numbers are printed to
standard output, one per line.

Options:
  -f, --format FORMAT  what to write (default cuts):
                         cuts       the final cut frame numbers, one per line
                         pass       XviD two-pass statistics text, one i/p line per frame
                                    (the detector's raw decisions, as detect_pass returns)
                         keyframes  "# keyframe format v1", "fps 0", then one cut per line
                         qpfile     one "N I -1" line per cut frame N
                         json       {"input", "cut_frames", "cut_times", "frame_rate",
                                    "decisions" (one i/p letter per frame), "frame_count"}
                                    on one line; cut_times are seconds from the stream's
                                    start (null: the frame has no timestamp), frame_rate the
                                    average rate as "num/den" (null: unknown)
                         timecodes  one HH:MM:SS.mmm line per cut, the cut's time from the
                                    stream's start; a cut frame without a timestamp fails
                                    the input
  -o, --output FILE    write to FILE instead of standard output ("-": standard output); a
                       regular FILE is replaced only once the output is complete (keeping
                       its permissions; symlinks are written through) and left alone when anything
                       fails; a device or FIFO is written to directly. FILE is checked
                       before decoding starts and may not be one of the input's files
      --output-dir DIR with several inputs: write one file per input into DIR (created when
                       missing), named after the input's last path component plus
                       .cuts.txt, .pass.stats, .keyframes.txt, .qpfile, .json or
                       .timecodes.txt
  -j, --jobs N         run up to N inputs at once (default 1)
      --native-res     analyse pictures at their decoded size instead of at most 160x96
      --hwdec NAME     decode on the FFmpeg hardware device type NAME (e.g. vaapi, cuda)
      --timeout SECONDS
                       fail an input that keeps the tool waiting for data longer than
                       SECONDS (a number above 0, e.g. 2.5); without it a network input
                       that stops sending is waited for as long as it takes
      --trace          write the detector's per-frame trace lines to standard error; inputs
                       then run one at a time so that each input's lines stay together
  -q, --quiet          no progress or summary lines (they are shown only when standard
                       error is a terminal, and never with --trace)
  -h, --help           show this text
      --version        show the version

Without --output-dir, several inputs are allowed only with --format json, which writes one
line per input to standard output, in the order of the inputs.

Errors are reported on standard error as one line "<category>: <message>", the text of the
Python module's RuntimeError; where an input cannot be opened the reason follows in
parentheses, as in: input/output error: failed to open input: a.mkv (No such file or
directory). With several inputs the line starts with "INPUT: ". One failing input does not
stop the others; with --format json on standard output it gets the line {"input", "error"
(that text), "category"}. On a terminal a progress line with the time left
is shown, and each input ends with a line such as "clip.mkv: 2870 frames, 11 cuts, 520 fps".

Examples:
  tarnvel clip.mkv                              cut frame numbers, one per line
  tarnvel -f pass -o clip.stats clip.mkv        the two-pass statistics text
  tarnvel -f keyframes -o clip_keyframes.txt clip.mkv
  tarnvel -f qpfile -o clip.qpfile clip.mkv     an encoder's keyframe list
  tarnvel -f json -j 4 a.mkv b.mkv > cuts.json  one json line per input, in input order
  tarnvel -f timecodes -o clip.timecodes.txt clip.mkv
                                                the cut times, HH:MM:SS.mmm
  tarnvel --timeout 5 http://127.0.0.1:8000/live.ts
  tarnvel -j 4 -f qpfile --output-dir cuts/ *.mkv

Exit status:
    0  every input succeeded
    2  usage error (bad option or option value, no input, an output that is an input)
   10  configuration error (unknown or invalid --hwdec)
   11  input/output error (input cannot be opened, output cannot be written)
   12  decode error
   13  unsupported operation (no video stream, hardware decoding not available)
   14  internal error
  130  interrupted by SIGINT (143: SIGTERM, 129: SIGHUP, 131: SIGQUIT): the runs stop,
       nothing more is written and no partial output file is left behind
With several inputs, the status is that of the first failing input in command-line order.
)";
}

}  // namespace tarnvel::cli
