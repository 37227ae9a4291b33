#pragma once

// Test media made on the spot with the ffmpeg command-line tool: videos built from shots of
// lavfi sources with known frame counts, optional audio, any codec and pixel format, written
// into a temporary directory that disappears with its owner. Also reads how many frames
// ffprobe decodes from a file, the count a detection run has to match.

#include <stdio.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#ifdef _WIN32
#include "support/command_bridge.h"
#endif

namespace tarnvel::testing {

// A fresh directory under the system's temporary directory, removed with everything in it.
class TempDir {
 public:
  // A name no other process has taken: create_directory fails on an existing one.
  TempDir() {
    std::random_device seed;
    for (int attempt = 0; attempt < 100; ++attempt) {
      path_ = std::filesystem::temp_directory_path() /
              ("tarnvel-test-" + std::to_string(seed()) + std::to_string(seed()));
      if (std::filesystem::create_directory(path_)) return;
    }
    throw std::runtime_error("cannot create a temporary directory");
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

// One stretch of a lavfi source, e.g. {"testsrc2", 12}, {"color=c=red", 5}, {"mandelbrot", 8},
// {"smptebars", 10}. The source's size and rate come from the ClipRecipe.
struct Shot {
  std::string source;
  int frames = 0;
};

struct ClipRecipe {
  std::vector<Shot> shots{{"testsrc2", 10}};
  int width = 160;
  int height = 96;
  int rate = 25;
  std::string codec = "libx264";
  std::string pixel_format = "yuv420p";
  std::vector<std::string> codec_args;  // extra output options, e.g. {"-bf", "3"}
  bool audio = false;                   // add a sine tone track (AAC) as long as the video
  std::string audio_codec = "aac";

  int total_frames() const {
    int total = 0;
    for (const Shot& shot : shots) total += shot.frames;
    return total;
  }
};

// Appends every piece to `text`; plain appends keep g++ 12's -Wrestrict false alarm on
// "literal" + std::string away.
template <class... Pieces>
void append(std::string& text, const Pieces&... pieces) {
  (text.append(pieces), ...);
}

inline std::string shell_quote(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) {
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  quoted += '\'';
  return quoted;
}

// Runs a shell command, returning its standard output; throws when it exits non-zero. On
// Windows the command runs on the Linux side of Wine (support/command_bridge.h).
inline std::string run_command(const std::string& command) {
#ifdef _WIN32
  const BridgedResult bridged = run_bridged(command);
  const int status = bridged.status;
  const std::string& output = bridged.output;
#else
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) throw std::runtime_error("popen failed");
  std::string output;
  char buffer[4096];
  size_t got = 0;
  while ((got = fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, got);
  const int status = pclose(pipe);
#endif
  if (status != 0) {
    std::string report = "command failed: ";
    append(report, command, "\n", output);
    throw std::runtime_error(report);
  }
  return output;
}

inline std::string lavfi_source(const Shot& shot, const ClipRecipe& recipe) {
  std::string source = shot.source;
  append(source, shot.source.find('=') == std::string::npos ? "=" : ":",
         "size=", std::to_string(recipe.width), "x", std::to_string(recipe.height),
         ":rate=", std::to_string(recipe.rate));
  return source;
}

// Writes the video `recipe` describes to `path` (container from the extension) and returns it.
inline std::filesystem::path make_video(const std::filesystem::path& path,
                                        const ClipRecipe& recipe) {
  std::string command = "ffmpeg -hide_banner -loglevel error -nostdin -y";
  for (const Shot& shot : recipe.shots)
    append(command, " -f lavfi -i ", shell_quote(lavfi_source(shot, recipe)));
  const std::size_t shot_count = recipe.shots.size();
  if (recipe.audio) {
    const double seconds = static_cast<double>(recipe.total_frames()) / recipe.rate;
    std::string tone = "sine=frequency=440:sample_rate=48000:duration=";
    append(tone, std::to_string(seconds));
    append(command, " -f lavfi -i ", shell_quote(tone));
  }

  std::string graph;
  for (std::size_t i = 0; i < shot_count; ++i) {
    append(graph, "[", std::to_string(i),
           ":v]trim=end_frame=", std::to_string(recipe.shots[i].frames),
           ",setpts=PTS-STARTPTS,setsar=1[v", std::to_string(i), "];");
  }
  for (std::size_t i = 0; i < shot_count; ++i) append(graph, "[v", std::to_string(i), "]");
  append(graph, "concat=n=", std::to_string(shot_count), ":v=1:a=0,format=", recipe.pixel_format,
         "[out]");
  append(command, " -filter_complex ", shell_quote(graph), " -map '[out]'");
  if (recipe.audio)
    append(command, " -map ", std::to_string(shot_count), ":a -c:a ", recipe.audio_codec);
  // A constant rate set on the output: with the timestamps passed through, some ffmpeg
  // versions (7.1) write an MP4 edit list one frame short after setpts.
  append(command, " -c:v ", recipe.codec, " -pix_fmt ", recipe.pixel_format, " -fps_mode cfr -r ",
         std::to_string(recipe.rate));
  for (const std::string& arg : recipe.codec_args) append(command, " ", shell_quote(arg));
  append(command, " -frames:v ", std::to_string(recipe.total_frames()), " ",
         shell_quote(path.string()), " 2>&1");
  run_command(command);
  return path;
}

// Writes the bytes of `parts`, one after the other, to `path`: e.g. MPEG-TS pieces of different
// picture sizes that then play as one stream whose size changes.
inline std::filesystem::path concatenate_files(const std::filesystem::path& path,
                                               const std::vector<std::filesystem::path>& parts) {
  std::string command = "cat";
  for (const std::filesystem::path& part : parts) append(command, " ", shell_quote(part.string()));
  append(command, " > ", shell_quote(path.string()));
  run_command(command);
  return path;
}

// An audio-only file (sine tone) of the given length.
inline std::filesystem::path make_audio_only(const std::filesystem::path& path,
                                             double seconds = 1.0,
                                             const std::string& codec = "aac") {
  std::string tone = "sine=frequency=440:sample_rate=48000:duration=";
  append(tone, std::to_string(seconds));
  std::string command = "ffmpeg -hide_banner -loglevel error -nostdin -y -f lavfi -i ";
  append(command, shell_quote(tone), " -c:a ", codec, " ", shell_quote(path.string()), " 2>&1");
  run_command(command);
  return path;
}

// The number of frames ffprobe decodes from the best video stream of `path`.
inline std::uint64_t decoded_frame_count(const std::filesystem::path& path) {
  std::string command =
      "ffprobe -v error -count_frames -select_streams v:0 -show_entries stream=nb_read_frames "
      "-of csv=p=0 ";
  append(command, shell_quote(path.string()));
  const std::string output = run_command(command);
  return std::stoull(output);
}

}  // namespace tarnvel::testing
