#include "cli/help_text.h"

#include <algorithm>
#include <string_view>
#include <vector>

#include "cli/cli_options.h"
#include "cli/exit_codes.h"
#include "output_formats/output_formats.h"

namespace tarnvel::cli {

namespace {

// The text after the block's first line break, which only lets the text start on a line of
// its own.
constexpr std::string_view text_block(std::string_view block) {
  return block.substr(1);
}

constexpr std::string_view kUsage = text_block(R"(
Usage: tarnvel [options] INPUT...

Finds the scene cuts (keyframes) of each INPUT, a media file path or URL, with the same fixed
detector settings as the Python module. By default the final cut frame numbers are printed to
standard output, one per line.
An INPUT of "-" is standard input ("./-" is a file named "-").

Options:
)");

// Delimited: an example holds ")\"".
constexpr std::string_view kNotes = text_block(R"text(

Without --output-dir, several inputs are allowed only with --format json, which writes one
line per input to standard output (or -o FILE), in the order of the inputs.

Errors are reported on standard error as one line "<category>: <message>", the text of the
Python module's RuntimeError; where an input cannot be opened the reason follows in
parentheses, as in: input/output error: failed to open input: a.mkv (No such file or
directory). With several inputs the line starts with "INPUT: ". One failing input does not
stop the others; with --format json on standard output it gets the line {"input", "error"
(that text), "category"}. On a terminal a progress line with the time left
is shown, and each input ends with a line such as "clip.mkv: 2870 frames, 12 scenes, 11 cuts,
520 fps" (the first scene starts at frame 0, every other one at a cut).

Examples:
  tarnvel clip.mkv                              cut frame numbers, one per line
  tarnvel -f pass -o clip.stats clip.mkv        the two-pass statistics text
  tarnvel -f keyframes -o clip_keyframes.txt clip.mkv
  tarnvel -f qpfile -o clip.qpfile clip.mkv     an encoder's keyframe list
  ffmpeg -i clip.mkv -fps_mode passthrough -c:v libx264 \
    -force_key_frames "$(tarnvel -f force_key_frames clip.mkv)" out.mkv
                                                I frames on the cuts with ffmpeg
  tarnvel -f json -j 4 a.mkv b.mkv > cuts.json  one json line per input, in input order
  tarnvel -f csv -o clip.scenes.csv clip.mkv    a table of the scenes
  tarnvel -f edl -o clip.edl clip.mkv           the scenes for an editing program
  tarnvel -f times -o clip.times.txt clip.mkv   the cut times, HH:MM:SS.mmm
  tarnvel -f timecodes -o clip.timecodes.txt clip.mkv
                                                every frame's time (timecode format v2)
  tarnvel --timeout 5 http://127.0.0.1:8000/live.ts
  tarnvel -j 4 -f qpfile --output-dir cuts/ *.mkv
  tarnvel -f csv --output-dir scenes/ --keep-folders archive/*/episode*.mkv
                                                scenes/<season>/episodeNN.mkv.scenes.csv
  ffmpeg -i clip.mkv -f matroska - | tarnvel -f json -
                                                standard input

Exit status:
)text");

constexpr std::string_view kSignalStatusNote =
    ": the runs stop,\n       nothing more is written and no partial output file is left behind";
constexpr std::string_view kStatusNote =
    "With several inputs, the status is that of the first failing input in command-line order.\n";

// Where the format descriptions of --help start, and their name column's width.
constexpr std::size_t kFormatIndent = 25;
constexpr std::size_t kFormatNameWidth = 11;
// The column of the --output-dir description, and the width its suffix list is wrapped to.
constexpr std::size_t kOptionTextIndent = 23;
constexpr std::size_t kSuffixListWidth = 80;

// "a, b or c".
std::string listed(const std::vector<std::string_view>& items) {
  std::string text;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) text += i + 1 == items.size() ? " or " : ", ";
    text += items[i];
  }
  return text;
}

// `text` broken at spaces into lines of at most `width` columns, each indented by `indent`.
std::string wrapped(std::string_view text, std::size_t indent, std::size_t width) {
  std::string lines;
  std::string line;
  while (!text.empty()) {
    const std::size_t word_end = std::min(text.find(' '), text.size());
    const std::string_view word = text.substr(0, word_end);
    if (!line.empty() && line.size() + 1 + word.size() > width) {
      lines += line + '\n';
      line.clear();
    }
    line += line.empty() ? std::string(indent, ' ') : std::string(" ");
    line += word;
    text.remove_prefix(std::min(word_end + 1, text.size()));
  }
  return lines + line + '\n';
}

std::vector<std::string_view> format_suffixes() {
  std::vector<std::string_view> suffixes;
  for (const OutputFormatEntry& entry : output_formats()) suffixes.push_back(entry.suffix);
  return suffixes;
}

// `lines`, each on a line of its own indented by `indent`, but for the first line, which
// continues the text before it.
std::string indented_after_first(std::string_view lines, std::size_t indent) {
  std::string text;
  while (!lines.empty()) {
    const std::size_t line_end = std::min(lines.find('\n'), lines.size());
    if (!text.empty()) text.append(indent, ' ');
    text += lines.substr(0, line_end);
    text += '\n';
    lines.remove_prefix(std::min(line_end + 1, lines.size()));
  }
  return text;
}

// "  -f, --format FORMAT  what to write ...", the description in its column, or under it when
// the option's spelling fills the column.
std::string option_help(const OptionEntry& option) {
  std::string text = option.short_name != '\0' ? std::string("  -") + option.short_name + ", "
                                               : std::string(6, ' ');
  text += "--";
  text += option.long_name;
  if (option.takes_value()) text += ' ' + std::string(option.argument);
  if (text.size() < kOptionTextIndent) {
    text.resize(kOptionTextIndent, ' ');
  } else {
    text += '\n' + std::string(kOptionTextIndent, ' ');
  }
  text += indented_after_first(option.help, kOptionTextIndent);
  if (option.generated_help != nullptr) text += option.generated_help();
  if (!option.help_after.empty()) {
    text += std::string(kOptionTextIndent, ' ') +
            indented_after_first(option.help_after, kOptionTextIndent);
  }
  return text;
}

// "   10  configuration error (...)": the status right-aligned in five columns.
std::string status_line(int status, std::string_view meaning) {
  std::string text = std::to_string(status);
  text.insert(0, text.size() < 5 ? 5 - text.size() : 0, ' ');
  return text + "  " + std::string(meaning) + '\n';
}

// A category's name is its prefix without the colon: "decode error".
std::string category_meaning(const ErrorCategoryEntry& category) {
  std::string meaning(category.prefix.substr(0, category.prefix.find(':')));
  const std::string_view detail = kCategoryExitDetails[static_cast<std::size_t>(category.category)];
  if (!detail.empty()) meaning += " (" + std::string(detail) + ")";
  return meaning;
}

// "130  interrupted by SIGINT (143: SIGTERM, ...)": the first signal leads, the others follow.
std::string signal_statuses() {
  const StopSignalEntry& first = kStopSignals.front();
  std::string meaning = "interrupted by " + std::string(first.name) + " (";
  for (std::size_t k = 1; k < kStopSignals.size(); ++k) {
    if (k > 1) meaning += ", ";
    meaning += std::to_string(exit_code_for_signal(kStopSignals[k].number)) + ": ";
    meaning += kStopSignals[k].name;
  }
  meaning += ")";
  meaning += kSignalStatusNote;
  return status_line(exit_code_for_signal(first.number), meaning);
}

std::string exit_statuses() {
  std::string text;
  for (const ExitStatusEntry& entry : kPlainExitStatuses) {
    text += status_line(entry.status, entry.meaning);
  }
  for (const ErrorCategoryEntry& category : kErrorCategories) {
    text += status_line(exit_code_for(category.category), category_meaning(category));
  }
  return text + signal_statuses();
}

}  // namespace

// Each format's name and description, the description's later lines under its first.
std::string format_descriptions_help() {
  std::string text;
  for (const OutputFormatEntry& entry : output_formats()) {
    std::string_view help = entry.help;
    std::string lead(kFormatIndent, ' ');
    lead += entry.name;
    // A name too long for its column has a line of its own.
    if (entry.name.size() >= kFormatNameWidth) {
      text += lead + '\n';
      lead.clear();
    }
    lead.resize(kFormatIndent + kFormatNameWidth, ' ');
    while (!help.empty()) {
      const std::size_t line_end = help.find('\n') + 1;
      text += lead;
      text += help.substr(0, line_end);
      help.remove_prefix(line_end);
      lead.assign(kFormatIndent + kFormatNameWidth, ' ');
    }
  }
  return text;
}

std::string format_names_listed() {
  std::vector<std::string_view> names;
  for (const OutputFormatEntry& entry : output_formats()) names.push_back(entry.name);
  return listed(names);
}

std::string format_suffixes_help() {
  return wrapped(listed(format_suffixes()), kOptionTextIndent, kSuffixListWidth);
}

std::string help_text() {
  std::string text(kUsage);
  for (const OptionEntry& option : command_line_options()) text += option_help(option);
  text += kNotes;
  text += exit_statuses();
  text += kStatusNote;
  return text;
}

}  // namespace tarnvel::cli
