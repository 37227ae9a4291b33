#include "cli/help_text.h"

#include <algorithm>
#include <string_view>
#include <vector>

#include "output_formats/output_formats.h"

namespace tarnvel::cli {

namespace {

// The text after the block's first line break, which only lets the text start on a line of
// its own.
constexpr std::string_view text_block(std::string_view block) {
  return block.substr(1);
}

constexpr std::string_view kUsageAndFormatOption = text_block(R"(
Usage: tarnvel [options] INPUT...

Finds the scene cuts (keyframes) of each INPUT, a media file path or URL, with the same fixed
detector settings as the Python module. By default the final cut frame numbers are printed to
standard output, one per line.
An INPUT of "-" is standard input ("./-" is a file named "-").

Options:
  -f, --format FORMAT  what to write (default cuts):
)");

constexpr std::string_view kOutputOptions = text_block(R"(
  -o, --output FILE    write to FILE instead of standard output ("-": standard output); a
                       regular FILE is replaced only once the output is complete (keeping
                       its permissions; symlinks are written through) and left alone when anything
                       fails; a device or FIFO is written to directly. FILE is checked
                       before decoding starts and may not be one of the input's files
                       (several inputs, --format json only: FILE gets one line per input,
                       in input order, written once every input has succeeded)
      --output-dir DIR with several inputs: write one file per input into DIR (created when
                       missing), named after the input's last path component plus
)");

// Delimited: an example holds ")\"".
constexpr std::string_view kOtherOptionsAndNotes = text_block(R"text(
                       ("-", standard input, has no name and is refused)
      --keep-folders   with --output-dir: put each file in the input's folder relative to
                       the folder all inputs share (their absolute paths with "." and ".."
                       removed, symlinks not followed), created when missing, so that
                       a/episode01.mkv and b/episode01.mkv do not clash; inputs are file
                       paths (a URL is refused; "./name" is a file whose name has a ':')
  -j, --jobs N         run up to N inputs at once (default 1)
      --native-res     analyse pictures at their decoded size instead of at most 160x96
      --hwdec NAME     decode on the FFmpeg hardware device type NAME (e.g. vaapi, cuda)
      --timeout SECONDS
                       fail an input that keeps the tool waiting for data longer than
                       SECONDS (a number above 0, e.g. 2.5); without it a network input
                       that stops sending is waited for as long as it takes
      --strict         fail an input at the first packet the decoder refuses as damaged
                       (by default such packets are skipped, as from a cut or partial
                       download, and decoding goes on with the next one the decoder takes)
      --thumbnails DIR also write DIR/index.html, a page showing each scene's first frame
                       beside the last frame of the scene before, captioned with frame
                       number and time, and one PNG image (at most 320 pixels wide) per
                       frame shown. INPUT is decoded a second time for the images, so it
                       must be a single local file or file: URL (not -, pipe:, a network
                       URL, a FIFO or a device)
      --trace          write the detector's per-frame trace lines to standard error; inputs
                       then run one at a time so that each input's lines stay together
  -q, --quiet          no progress or summary lines (they are shown only when standard
                       error is a terminal, and never with --trace)
  -h, --help           show this text
      --version        show the version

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
)text");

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

// Each format's name and description, the description's later lines under its first.
std::string format_descriptions() {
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

std::vector<std::string_view> format_suffixes() {
  std::vector<std::string_view> suffixes;
  for (const OutputFormatEntry& entry : output_formats()) suffixes.push_back(entry.suffix);
  return suffixes;
}

}  // namespace

std::string format_names_listed() {
  std::vector<std::string_view> names;
  for (const OutputFormatEntry& entry : output_formats()) names.push_back(entry.name);
  return listed(names);
}

std::string help_text() {
  std::string text(kUsageAndFormatOption);
  text += format_descriptions();
  text += kOutputOptions;
  text += wrapped(listed(format_suffixes()), kOptionTextIndent, kSuffixListWidth);
  text += kOtherOptionsAndNotes;
  return text;
}

}  // namespace tarnvel::cli
