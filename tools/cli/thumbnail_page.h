#pragma once

// --thumbnails DIR: a page of the scenes of one input, DIR/index.html, with a PNG file per
// frame shown (frame-NNNNNN.png). Each scene shows its first frame, from the second scene on
// beside the last frame of the scene before, captioned with frame number and time. The frame
// numbers are the cut list's: the pictures come from a second decoding of the input.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "cli/cli_options.h"
#include "cli/output_guard.h"
#include "cli/tool_error.h"
#include "tarnvel/detection.h"
#include "tarnvel/run_hooks.h"

namespace tarnvel::cli {

// Usage checks before anything runs: the input can be read a second time, and `guard` lets the
// page replace each file of it that DIR holds. The error is the usage message.
std::expected<void, std::string> check_thumbnail_page(const CliOptions& options,
                                                      OutputGuard& guard);

// Creates DIR when missing and checks that its index.html can be written.
ToolStatus prepare_thumbnail_page(const std::filesystem::path& directory);

// Makes the pictures of `result`'s scenes (a second decoding with `settings`) and writes them,
// then the page, into `directory`, each file atomically through `guard`. The first failure
// stops the writing; an index.html already there is replaced only when every picture has been
// written.
std::expected<void, OutputFailure> write_thumbnail_page(const std::filesystem::path& directory,
                                                        const DetectionSettings& settings,
                                                        const DetectionResult& result,
                                                        const RunHooks& hooks,
                                                        OutputGuard& guard);

}  // namespace tarnvel::cli
