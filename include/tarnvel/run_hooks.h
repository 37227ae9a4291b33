#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

#include "tarnvel/file_identity.h"

namespace tarnvel {

struct ProgressReport {
  std::uint64_t frames_done = 0;
  std::optional<double> fraction;  // 0..1 where the stream's length is known
  std::optional<std::uint64_t> frames_expected;  // the stream's frame count, when it has one
};

using ProgressHook = std::function<void(const ProgressReport&)>;

// Answers whether the run should stop now. It is only ever called on the thread that started
// the run: between frames, and while the media library waits for input.
using InterruptHook = std::function<bool()>;

// Something the media library opened for a run, reported as soon as it is open and before
// anything is read from it.
struct OpenedSource {
  std::string_view url;  // the name the library was asked to open
  // The local file it reads (a path, a file: URL, the file behind pipe:N, or the file inside a
  // wrapping protocol such as async: or concat:); one report per file.
  std::optional<FileIdentity> file;
  // The source opens further names by rules of its own that no report covers (the concatf:
  // and hls: protocols read lists of names; the concat demuxer opens its files through a
  // context of its own, the dash demuxer its segments through avio_open2). Reported before
  // such a protocol opens anything, and once such a demuxer has opened.
  bool unseen_reads = false;
};

// Returns whether the run may read the source. A refusal makes the open fail and stops the run,
// which then reports DetectError::interrupted. Called on the run's thread, or on a thread of
// the media library.
using OpenHook = std::function<bool(const OpenedSource&)>;

// Answers the same question on any thread, concurrently with everything else: the media
// library's own threads ask it (a protocol that reads ahead on a thread of its own waits there,
// while the run's thread waits for that thread and cannot ask `interrupt`).
using StopQuery = std::function<bool()>;

// Optional observers of a run. None of them changes what a run that is not stopped computes.
struct RunHooks {
  ProgressHook progress;    // called after every judged frame
  InterruptHook interrupt;  // true stops the run, which then reports DetectError::interrupted
  OpenHook opened;          // told about every source the run opens

  // Where a stop can be told without the run's thread; empty, other threads only see a stop
  // that `interrupt` has already answered.
  StopQuery stop_requested;
};

}  // namespace tarnvel
