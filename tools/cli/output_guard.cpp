#include "cli/output_guard.h"

#include <unordered_set>

#include "cli/input_files.h"
#include "cli/system.h"
#include "cli/terminating_signals.h"
#include "output_files/atomic_file.h"
#include "tarnvel/input_reads.h"

namespace tarnvel::cli {

namespace {

// Every file the inputs may read, each name looked up once: a thousand inputs with a thousand
// outputs cost two thousand lookups, not a million.
FileIdentitySet files_of_inputs(const std::vector<std::string>& inputs) {
  std::unordered_set<std::string> names;
  FileIdentitySet files;
  for (const std::string& input : inputs) {
    const InputReads reads = input_reads(media_url_of(input));
    for (const std::string& path : reads.paths) {
      if (!names.insert(path).second) continue;
      if (const auto file = identify_file(path)) files.insert(*file);
    }
    // Standard input, or pipe:N, when that is a file.
    for (const int descriptor : reads.descriptors) {
      if (const auto file = identify_descriptor(descriptor)) files.insert(*file);
    }
  }
  return files;
}

// The usage error of an output whose name leads to a file another output created.
std::string one_file_of_two_outputs(const std::filesystem::path& first,
                                    const std::filesystem::path& second) {
  return "outputs '" + utf8_of(first) + "' and '" + utf8_of(second) + "' are one file";
}

}  // namespace

OutputGuard::OutputGuard(const std::vector<std::string>& inputs, bool writes_files)
    : writes_files_(writes_files), read_(files_of_inputs(inputs)) {}

std::expected<void, UsageError> OutputGuard::check(const std::filesystem::path& target) {
  std::lock_guard lock(mutex_);
  const auto file = identity_of(target);
  if (file && read_.contains(*file)) {
    return std::unexpected(UsageError{both_input_and_output(target)});
  }
  return {};
}

std::expected<void, UsageError> OutputGuard::note_opened(const OpenedSource& source) {
  std::lock_guard lock(mutex_);
  if (source.unseen_reads) {
    if (!writes_files_) return {};
    std::string message = "input '";
    message += source.url;
    message += "' opens files that cannot be checked against the outputs; "
               "write the output to standard output";
    return std::unexpected(UsageError{std::move(message)});
  }
  if (!source.file) return {};
  if (const auto writer = written_.find(*source.file); writer != written_.end()) {
    return std::unexpected(UsageError{both_input_and_output(writer->second)});
  }
  read_.insert(*source.file);
  return {};
}

std::expected<void, OutputFailure> OutputGuard::write(const std::filesystem::path& target,
                                                      std::string_view content) {
  const StopCheck stopped = [] { return stop_signal() != 0; };
  std::unique_lock lock(mutex_);
  if (const auto existing = existing_target(target)) {
    if (const auto current = existing->identity) {
      if (read_.contains(*current)) {
        return std::unexpected(UsageError{both_input_and_output(target)});
      }
      if (const auto creator = created_.find(*current); creator != created_.end()) {
        return std::unexpected(UsageError{one_file_of_two_outputs(creator->second, target)});
      }
      written_.try_emplace(*current, target);
    }
    // A device or FIFO is written in place and keeps its identity; opening it can wait for
    // its reader for as long as that takes, which must not hold up the runs' opens.
    if (!existing->replaced) {
      lock.unlock();
      if (auto written = write_output(target, content, stopped); !written) {
        return std::unexpected(std::move(written.error()));
      }
      return {};
    }
  }
  // A file is replaced by a new one: it is recorded before any run can open it.
  auto written = write_output(target, content, stopped);
  if (const auto replaced = identity_of(target)) {
    written_.try_emplace(*replaced, target);
    if (written) created_.try_emplace(*replaced, target);
  }
  if (!written) return std::unexpected(std::move(written.error()));
  return {};
}

}  // namespace tarnvel::cli
