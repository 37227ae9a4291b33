/*
 * Turns the cuts into scenes in one pass, each running from its cut to the frame before the next
 * cut or, for the last, to the final frame.
 */
#include "output_formats/scene_list.h"

#include "output_formats/frame_times.h"

namespace tarnvel {

std::vector<Scene> scene_list(const DetectionResult& result) {
  const std::uint64_t frame_count = result.keyframe_flags.size();
  std::vector<Scene> scenes;
  for (std::size_t k = 0; k < result.cut_frames.size(); ++k) {
    const std::uint64_t first = result.cut_frames[k];
    // Without frames this stops before next - 1 could wrap below zero.
    if (first >= frame_count) break;
    const bool last_scene = k + 1 == result.cut_frames.size();
    const std::uint64_t next = last_scene ? frame_count : result.cut_frames[k + 1];
    // Cuts 0 and 48 in 100 frames give scenes 0-47 and 48-99; frame 100 does not exist, so the
    // second takes its end time from the last frame's end.
    scenes.push_back({.first_frame = first,
                      .last_frame = next - 1,
                      .start_microseconds = frame_microseconds(result, first),
                      .end_microseconds = next < frame_count
                                              ? frame_microseconds(result, next)
                                              : end_of_last_frame_microseconds(result)});
  }
  return scenes;
}

}  // namespace tarnvel
