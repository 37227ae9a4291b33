/*
 * Runs the thumbnail page from the first checks to the written index.html. check_thumbnail_page
 * rejects bad inputs and protected files without writing, prepare_thumbnail_page makes the
 * directory, and write_thumbnail_page decodes the input again and writes the pictures, then the
 * page. The frame number links the steps: shown_frames picks the frames, a map keyed by frame
 * collects what was written, and page_scenes pairs the entries up again by cut. The file name
 * rules are shared too, since the checks must recognise the names the writing produces.
 */
#include "cli/thumbnail_page.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <system_error>
#include <vector>

#include "cli/output_guard.h"
#include "cli/rereadable_input.h"
#include "cli/system.h"
#include "cli/thumbnail_html.h"
#include "output_files/atomic_file.h"
#include "output_formats/frame_times.h"
#include "tarnvel/frame_thumbnails.h"

namespace tarnvel::cli {

namespace {

constexpr std::string_view kPageName = "index.html";
// Prefix and suffix must agree with the format string in picture_file_name, or the checks would
// miss pictures that the page overwrites.
constexpr std::string_view kPicturePrefix = "frame-";
constexpr std::string_view kPictureSuffix = ".png";

std::string picture_file_name(std::uint64_t frame) {
  char name[48];
  // Six digits are a minimum, not a limit: frame 42 gives frame-000042.png and frame 1234567 gives
  // frame-1234567.png. The longest 64-bit number has 20 digits, which the buffer holds with room
  // to spare.
  std::snprintf(name, sizeof name, "frame-%06llu.png", static_cast<unsigned long long>(frame));
  return name;
}

// Whether `name` is one the page may write: its own name or a picture's.
bool is_page_file_name(const std::string& name) {
  if (name == kPageName) return true;
  if (!name.starts_with(kPicturePrefix) || !name.ends_with(kPictureSuffix)) return false;
  // The prefix ends in "-" and the suffix starts with ".", so they cannot overlap and the
  // subtraction cannot wrap. "frame-.png" leaves 10 - 6 - 4 = 0 digits and is refused.
  const std::string_view digits = std::string_view(name).substr(
      kPicturePrefix.size(), name.size() - kPicturePrefix.size() - kPictureSuffix.size());
  return !digits.empty() && std::all_of(digits.begin(), digits.end(),
                                        [](char c) { return c >= '0' && c <= '9'; });
}

// Whether `path` names a file that the page in `directory` may write, however it is spelt.
bool is_page_file(const std::filesystem::path& path, const std::filesystem::path& directory) {
  std::error_code error;
  // Only the parent is resolved, so a last component that is a symbolic link is still compared by
  // its own name. The weak form also accepts directories that do not exist yet.
  const std::filesystem::path parent = std::filesystem::weakly_canonical(
      std::filesystem::absolute(path, error).parent_path(), error);
  if (error) return false;
  const std::filesystem::path page =
      std::filesystem::weakly_canonical(std::filesystem::absolute(directory, error), error);
  return !error && parent == page && is_page_file_name(utf8_of(path.filename()));
}

// The frames the page shows: every cut, and the frame before each cut after the first. A cut
// list always holds 0, even for a stream that decoded to no frame at all; only decoded frames
// are asked for.
std::vector<std::uint64_t> shown_frames(const DetectionResult& result) {
  const std::uint64_t count = result.keyframe_flags.size();
  std::vector<std::uint64_t> frames;
  for (const std::uint64_t cut : result.cut_frames) {
    // The test for 0 comes first because cut - 1 would wrap around on an unsigned number.
    if (cut > 0 && cut - 1 < count) frames.push_back(cut - 1);
    if (cut < count) frames.push_back(cut);
  }
  // std::unique removes only neighbouring duplicates, hence the sort. Cuts 0, 1 and 5 in a stream
  // of 10 frames collect 0, 0, 1, 4, 5 and end as 0, 1, 4, 5.
  std::sort(frames.begin(), frames.end());
  frames.erase(std::unique(frames.begin(), frames.end()), frames.end());
  return frames;
}

// Pictures are copied, not moved, out of the map because one may serve twice: with cuts 0 and 1,
// frame 0 is the first scene's own picture and the "before" of the second.
std::vector<PageScene> page_scenes(const DetectionResult& result,
                                   const std::map<std::uint64_t, PagePicture>& pictures) {
  std::vector<PageScene> scenes;
  for (const std::uint64_t cut : result.cut_frames) {
    const auto first = pictures.find(cut);
    // A cut with no picture, such as 0 in a stream without frames, makes no scene, so there can be
    // fewer scenes than cuts.
    if (first == pictures.end()) continue;
    PageScene scene{.before = std::nullopt, .first = first->second};
    if (cut > 0) {
      if (const auto before = pictures.find(cut - 1); before != pictures.end()) {
        scene.before = before->second;
      }
    }
    scenes.push_back(std::move(scene));
  }
  return scenes;
}

}  // namespace

std::expected<void, std::string> check_thumbnail_page(const CliOptions& options,
                                                      OutputGuard& guard) {
  // Needs at least one input and a set thumbnails_dir; neither is tested here.
  const std::string& input = options.inputs.front();
  if (std::optional<std::string> why = why_not_rereadable(input)) {
    return std::unexpected("--thumbnails needs an input that can be read twice; '" + input +
                           "' is " + *why);
  }
  const std::filesystem::path directory = path_from_utf8(*options.thumbnails_dir);
  // "-" is not taken as a path.
  if (options.output_file && *options.output_file != "-" &&
      is_page_file(path_from_utf8(*options.output_file), directory)) {
    return std::unexpected("'" + *options.output_file +
                           "' is both the output and a file of the --thumbnails page");
  }
  // index.html is checked by name even when the directory does not hold it yet, unlike the
  // pictures below.
  if (auto checked = guard.check(directory / kPageName); !checked) {
    return std::unexpected(std::move(checked.error().message));
  }
  // The pictures' names follow from the cuts, known only after the run; whatever of those
  // names the directory holds now is checked. The guard checks each file again as it is written.
  std::error_code error;
  // A directory that cannot be listed, for instance one not created yet, sets `error` and skips
  // the loop without failing the check.
  for (std::filesystem::directory_iterator it(directory, error), end; !error && it != end;
       it.increment(error)) {
    if (!is_page_file_name(utf8_of(it->path().filename()))) continue;
    if (auto checked = guard.check(it->path()); !checked) {
      return std::unexpected(std::move(checked.error().message));
    }
  }
  return {};
}

ToolStatus prepare_thumbnail_page(const std::filesystem::path& directory) {
  // The directory must come first, since check_output is asked about a file inside it.
  if (auto made = ensure_output_directory(directory); !made) return made;
  return check_output(directory / kPageName);
}

std::expected<void, OutputFailure> write_thumbnail_page(const std::filesystem::path& directory,
                                                        const DetectionSettings& settings,
                                                        const DetectionResult& result,
                                                        const RunHooks& hooks,
                                                        OutputGuard& guard) {
  std::map<std::uint64_t, PagePicture> pictures;
  // Carries a UsageError out of the callback, whose ToolStatus can hold only a DetectError.
  std::optional<UsageError> refused;
  const auto write_picture = [&](FrameThumbnail&& thumbnail) -> ToolStatus {
    PagePicture picture{.frame = thumbnail.frame,
                        .seconds = frame_seconds(result, thumbnail.frame),
                        .file = picture_file_name(thumbnail.frame),
                        .width = thumbnail.width,
                        .height = thumbnail.height};
    auto written = guard.write(directory / path_from_utf8(picture.file), thumbnail.png);
    if (!written) {
      if (auto* usage = std::get_if<UsageError>(&written.error())) {
        // Stops the pictures; the usage error is what the run reports.
        refused = std::move(*usage);
        return std::unexpected(tool_error("failed to create output file: " + refused->message));
      }
      return std::unexpected(std::move(std::get<DetectError>(written.error())));
    }
    // Recorded only after the write succeeded, so the page cannot refer to a picture that was not
    // written.
    pictures.emplace(picture.frame, std::move(picture));
    return {};
  };
  const std::vector<std::uint64_t> frames = shown_frames(result);
  if (auto made = make_frame_thumbnails(settings, frames, kThumbnailMaxWidth, write_picture, hooks);
      !made) {
    // Must be looked at before made.error(), which would report the refusal as a DetectError and
    // lose its kind.
    if (refused) return std::unexpected(std::move(*refused));
    return std::unexpected(std::move(made.error()));
  }
  const std::vector<PageScene> scenes = page_scenes(result, pictures);
  return guard.write(directory / kPageName,
                     thumbnail_page_html(settings.input, result, scenes));
}

}  // namespace tarnvel::cli
