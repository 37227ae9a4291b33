// tarnvel: scene cuts of media files from the command line, through the same core as the
// Python module.

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <new>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

// Generated into the build tree, hence the angle brackets.
#include <tarnvel/version.h>

#include "cli/cli_options.h"
#include "cli/exit_codes.h"
#include "cli/help_text.h"
#include "cli/input_runner.h"
#include "cli/output_guard.h"
#include "cli/output_targets.h"
#include "cli/progress_line.h"
#include "cli/system.h"
#include "cli/terminal.h"
#include "cli/terminating_signals.h"
#include "cli/thumbnail_page.h"
#include "output_files/atomic_file.h"
#include "tarnvel/error_number_text.h"
#include "tarnvel/media_log.h"

namespace {

using namespace tarnvel;
using namespace tarnvel::cli;

int usage_error(const std::string& reason) {
  std::fprintf(stderr, "%s\n", usage_text(reason).c_str());
  return kExitUsage;
}

int report_error(ProgressLine& progress, const DetectError& shown) {
  // A step a terminating signal made fail is not a failure of its own.
  if (const int signal_number = stop_signal(); signal_number != 0) {
    progress.clear();
    exit_for_signal(signal_number);
  }
  progress.write_message(error_text(shown));
  return exit_code_for(shown.category);
}

// Writes every collected output in input order; the error is a failed write.
ToolStatus write_standard_output(const std::vector<InputOutcome>& outcomes) {
  errno = 0;
  for (const InputOutcome& outcome : outcomes) {
    std::fwrite(outcome.stdout_text.data(), 1, outcome.stdout_text.size(), stdout);
  }
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    const int saved = errno;
    return std::unexpected(tool_error("failed to flush output: standard output (" +
                                      error_number_text(saved) + ")"));
  }
  return {};
}

// Replacing an input with its own cut list would destroy the video: the guard refuses each
// planned file that an input names, before anything runs. The error is the usage message.
std::expected<void, std::string> check_planned_files(
    const std::vector<std::filesystem::path>& planned, OutputGuard& guard) {
  for (const std::filesystem::path& file : planned) {
    if (auto checked = guard.check(file); !checked) {
      return std::unexpected(std::move(checked.error().message));
    }
  }
  return {};
}

int run(const CliOptions& options) {
  // First of all, so that a signal during the checks of thousands of inputs and outputs ends
  // the tool as any other stop does; and before the first thread starts, since the threads
  // inherit the blocked signals.
  handle_terminating_signals();
  auto plan = plan_output_targets(options);
  const auto planned = plan ? planned_files(*plan) : std::vector<std::filesystem::path>{};
  OutputGuard guard(options.inputs, !planned.empty() || options.thumbnails_dir.has_value());
  const auto checked = plan ? check_planned_files(planned, guard) : std::unexpected(plan.error());
  if (const int signal_number = stop_signal(); signal_number != 0) exit_for_signal(signal_number);
  if (!checked) return usage_error(checked.error());
  if (options.thumbnails_dir) {
    if (auto page = check_thumbnail_page(options, guard); !page) return usage_error(page.error());
  }

  ProgressLine progress(stderr, is_terminal(stderr) && !options.quiet && !options.trace);
  if (options.output_dir) {
    if (auto made = ensure_output_directory(path_from_utf8(*options.output_dir)); !made) {
      return report_error(progress, std::move(made.error()));
    }
    // With --keep-folders the files go into folders under it, made as well.
    for (const std::filesystem::path& folder : target_folders(*plan)) {
      if (auto made = ensure_output_directory(folder); !made) {
        return report_error(progress, std::move(made.error()));
      }
    }
  }
  if (options.thumbnails_dir) {
    if (auto prepared = prepare_thumbnail_page(path_from_utf8(*options.thumbnails_dir)); !prepared) {
      return report_error(progress, std::move(prepared.error()));
    }
  }
  // An output that cannot be written fails now, not after a run that may take an hour.
  for (const std::filesystem::path& file : planned) {
    if (const int signal_number = stop_signal(); signal_number != 0) exit_for_signal(signal_number);
    if (auto checked = check_output(file); !checked) {
      return report_error(progress, std::move(checked.error()));
    }
  }

  // The media library's own log lines stay off standard error: the tool's error line already
  // says what failed, and the library's wording would only repeat its cause.
  const QuietMediaLog quiet_media_log;
  const std::vector<InputOutcome> outcomes = run_inputs(options, *plan, guard, progress);
  progress.clear();
  // The runs stopped for a signal: nothing of theirs reaches standard output.
  if (const int signal_number = stop_signal(); signal_number != 0) exit_for_signal(signal_number);

  int status = kExitSuccess;
  for (const InputOutcome& outcome : outcomes) {
    if (outcome.usage || outcome.error) {
      status = outcome.usage ? kExitUsage : exit_code_for(outcome.error->category);
      break;
    }
  }
  if (auto written = write_standard_output(outcomes); !written) {
    const int write_status = report_error(progress, std::move(written.error()));
    if (status == kExitSuccess) status = write_status;
  }
  // A signal that came while the output was written still ends the tool as that signal does.
  if (const int signal_number = stop_signal(); signal_number != 0) exit_for_signal(signal_number);
  return status;
}

}  // namespace

static int tool_main(int argc, char** argv) {
  use_binary_standard_streams();
  ignore_file_size_signal();
  const std::vector<std::string> arguments = command_line_arguments(argc, argv);
  const std::vector<std::string_view> args(arguments.begin(), arguments.end());
  auto command = parse_command_line(args);
  if (!command) return usage_error(command.error());

  switch (command->action) {
    case CliAction::ShowHelp:
      std::fputs(help_text().c_str(), stdout);
      return kExitSuccess;
    case CliAction::ShowVersion:
      std::puts("tarnvel " TARNVEL_VERSION);
      return kExitSuccess;
    case CliAction::Run:
      break;
  }
  return run(command->options);
}

// A failed allocation outside the runs (each run reports its own) ends the tool with the same
// line and status, after the destructors have removed any temporary file.
int main(int argc, char** argv) {
  try {
    return tool_main(argc, argv);
  } catch (const std::bad_alloc&) {
    std::fputs("internal error: out of memory\n", stderr);
    return exit_code_for(ErrorCategory::Internal);
  }
}
