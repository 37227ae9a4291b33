#include "cli/input_runner.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <new>
#include <system_error>
#include <thread>

#include "cli/input_files.h"
#include "cli/output_guard.h"
#include "cli/system.h"
#include "cli/terminating_signals.h"
#include "cli/thumbnail_page.h"
#include "output_files/atomic_file.h"
#include "output_formats/output_formats.h"
#include "tarnvel/detection.h"

namespace tarnvel::cli {

namespace {

// The last path component keeps the progress line short.
std::string_view short_label(std::string_view input) {
  const std::size_t slash = input.find_last_of("/\\");
  std::string_view label = slash == std::string_view::npos ? input : input.substr(slash + 1);
  return label.empty() ? input : label;
}

bool failed(const InputOutcome& outcome) { return outcome.error || outcome.usage; }

// An output that failed to be written, as the outcome that reports it.
InputOutcome failed_write(OutputFailure failure) {
  InputOutcome outcome;
  if (auto* usage = std::get_if<UsageError>(&failure)) {
    outcome.usage = std::move(*usage);
  } else {
    outcome.error = std::move(std::get<DetectError>(failure));
  }
  return outcome;
}

class InputRunner {
 public:
  InputRunner(const CliOptions& options, const OutputPlan& plan, OutputGuard& guard,
              ProgressLine& progress)
      : options_(options),
        targets_(plan.targets),
        joined_(plan.joined),
        progress_(progress),
        outcomes_(options.inputs.size()),
        guard_(guard) {}

  std::vector<InputOutcome> run_all() {
    const std::size_t total = options_.inputs.size();
    const std::size_t workers = options_.trace ? 1 : std::min<std::size_t>(options_.jobs, total);
    {
      // The calling thread works too; a thread the system refuses only means fewer at once.
      std::vector<std::jthread> helpers;
      for (std::size_t w = 1; w < workers; ++w) {
        try {
          helpers.emplace_back([this] { work(); });
        } catch (const std::system_error&) {
          break;
        }
      }
      work();
    }
    if (joined_) write_joined();
    return std::move(outcomes_);
  }

 private:
  // The lines of every input, in input order, as one file; only when each input succeeded,
  // so that the file is never a partial result.
  void write_joined() {
    std::string text;
    for (InputOutcome& outcome : outcomes_) {
      text += outcome.stdout_text;
      outcome.stdout_text.clear();
    }
    if (stop_signal() != 0 || std::ranges::any_of(outcomes_, failed)) return;
    if (auto written = guard_.write(*joined_, text); !written) {
      InputOutcome& outcome = outcomes_.emplace_back(failed_write(std::move(written.error())));
      if (stop_signal() != 0) return;
      if (outcome.usage) {
        progress_.write_printable(usage_text(outcome.usage->message));
      } else {
        progress_.write_message(error_text(*outcome.error));
      }
    }
  }

  void work() {
    // After a terminating signal no input is started.
    for (std::size_t index = next_.fetch_add(1); index < outcomes_.size() && stop_signal() == 0;
         index = next_.fetch_add(1)) {
      outcomes_[index] = run_one(index);
      // A run the signal stopped, or whose output it kept from being written, failed for no
      // fault of its input.
      if (stop_signal() == 0) {
        try {
          report(index, outcomes_[index]);
        } catch (const std::bad_alloc&) {
          std::fputs("internal error: out of memory\n", stderr);
        }
      }
      finished_.fetch_add(1);
    }
  }

  // A failed allocation ends this input's run (its temporary file removed on the way out), not
  // the thread, which would end the process; the other inputs go on.
  InputOutcome run_one(std::size_t index) {
    try {
      return run_one_unguarded(index);
    } catch (const std::bad_alloc&) {
      InputOutcome outcome;
      outcome.error = out_of_memory_error();
      try {
        if (options_.format == OutputFormat::Json && !targets_[index]) {
          outcome.stdout_text = json_error_line(options_.inputs[index], error_text(*outcome.error),
                                                outcome.error->category);
        }
      } catch (const std::bad_alloc&) {
      }
      return outcome;
    }
  }

  InputOutcome run_one_unguarded(std::size_t index) {
    const std::string& input = options_.inputs[index];
    DetectionSettings settings =
        make_detection_settings(media_url_of(input), options_.hwdec, options_.native_res);
    settings.trace = options_.trace;
    settings.io_timeout_seconds = options_.timeout_seconds;
    settings.skip_invalid_packets = !options_.strict;

    InputOutcome outcome;
    RunHooks hooks;
    hooks.interrupt = [] { return stop_signal() != 0; };
    // Only this run's thread and the library's threads for this run write `outcome.usage`,
    // and only before the run returns.
    hooks.opened = [this, &outcome](const OpenedSource& source) {
      auto noted = guard_.note_opened(source);
      if (!noted && !outcome.usage) outcome.usage = std::move(noted.error());
      return noted.has_value();
    };
    hooks.stop_requested = hooks.interrupt;  // an atomic read: safe on any thread
    const auto started = std::chrono::steady_clock::now();
    if (progress_.enabled()) {
      hooks.progress = [this, label = short_label(input), started](const ProgressReport& report) {
        const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - started;
        progress_.update(ProgressState{.label = label,
                                       .frames_done = report.frames_done,
                                       .seconds = elapsed.count(),
                                       .fraction = report.fraction,
                                       .inputs_finished = finished_.load(),
                                       .inputs_total = outcomes_.size()});
      };
    }

    auto result = run_detection(settings, hooks);
    if (outcome.usage) return outcome;  // the run stopped when its source was refused
    if (result) {
      if (auto none = no_frame_failure(*result)) result = std::unexpected(std::move(*none));
    }
    if (!result) {
      outcome.error = std::move(result.error());
      // A json reader gets a line for every input, so that it can tell which ones failed.
      if (options_.format == OutputFormat::Json && !targets_[index]) {
        outcome.stdout_text =
            json_error_line(input, error_text(*outcome.error), outcome.error->category);
      }
      return outcome;
    }
    if (stop_signal() != 0) return outcome;
    auto rendered = render_output(options_.format, input, *result);
    if (!rendered) {
      outcome.error = std::move(rendered.error());
      return outcome;
    }
    // The page is written before the output, so that no output claims a run whose page failed.
    if (options_.thumbnails_dir) {
      if (auto page = write_thumbnail_page(path_from_utf8(*options_.thumbnails_dir), settings,
                                           *result, hooks, guard_);
          !page) {
        // A refused page file was a usage error noted by the run's hook already, or is one now.
        if (outcome.usage) return outcome;
        return failed_write(std::move(page.error()));
      }
      if (stop_signal() != 0) return outcome;
    }
    std::string text = std::move(*rendered);
    if (!targets_[index]) {
      outcome.stdout_text = std::move(text);
    } else if (auto written = guard_.write(*targets_[index], text); !written) {
      return failed_write(std::move(written.error()));
    }
    if (progress_.enabled()) {
      const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - started;
      // The cut list starts with frame 0, the start of the first scene, which is no cut.
      const std::vector<std::uint64_t>& starts = result->cut_frames;
      const std::size_t cuts = starts.empty() ? 0 : starts.size() - (starts.front() == 0 ? 1 : 0);
      progress_.write_message(format_summary(input, result->keyframe_flags.size(), starts.size(),
                                             cuts, elapsed.count(), result->skipped_packets));
    }
    return outcome;
  }

  void report(std::size_t index, const InputOutcome& outcome) {
    // A usage error names the file it is about.
    if (outcome.usage) {
      progress_.write_printable(usage_text(outcome.usage->message));
      return;
    }
    if (!outcome.error) return;
    const DetectError& error = *outcome.error;
    // With several inputs a message such as "decode error: failed to receive frame" would not
    // say which input broke, so the input leads the line.
    std::string line = outcomes_.size() > 1 ? options_.inputs[index] + ": " : std::string();
    line += error_text(error);
    progress_.write_message(line);
  }

  const CliOptions& options_;
  const OutputTargets& targets_;
  const std::optional<std::filesystem::path>& joined_;
  ProgressLine& progress_;
  std::vector<InputOutcome> outcomes_;
  OutputGuard& guard_;
  std::atomic<std::size_t> next_{0};
  std::atomic<std::size_t> finished_{0};
};

}  // namespace

std::vector<InputOutcome> run_inputs(const CliOptions& options, const OutputPlan& plan,
                                     OutputGuard& guard, ProgressLine& progress) {
  return InputRunner(options, plan, guard, progress).run_all();
}

}  // namespace tarnvel::cli
