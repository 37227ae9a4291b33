/*
 * Builds one comma-separated text line from a frame's trace fields and passes it to the sink or to
 * standard error.
 */
#include "detector/trace_line.h"

#include <array>
#include <charconv>
#include <cstdio>

namespace tarnvel {
namespace {

constexpr int kRealDigits = 6;

// to_chars is locale-independent (the decimal point is always '.') and writes infinity as
// "inf".
void append_real(std::string& line, double value) {
  std::array<char, 400> buffer;  // fixed notation of the largest double needs 309 digits + 7
  const auto [end, ec] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value,
                                       std::chars_format::fixed, kRealDigits);
  // When the conversion fails the range is empty, so the field stays blank but its comma keeps the
  // columns in place.
  line.append(buffer.data(), ec == std::errc{} ? end : buffer.data());
}

void append_integer(std::string& line, std::uint64_t value) {
  // The largest 64-bit value has 20 digits, so the conversion always fits and ec needs no check.
  std::array<char, 24> buffer;
  const auto [end, ec] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
  line.append(buffer.data(), end);
}

}  // namespace

std::string format_trace_line(const TraceFields& fields) {
  std::string line;
  line.reserve(96);
  append_integer(line, fields.frame);
  for (double real : {fields.motion_score, fields.effective_threshold, fields.global_hist_diff,
                      fields.regional_hist_diff, fields.median_region_diff}) {
    line += ',';
    append_real(line, real);
  }
  for (std::uint64_t count : {fields.intra_blocks, fields.block_count, fields.inter_cost}) {
    line += ',';
    append_integer(line, count);
  }
  line += fields.decision ? ",1\n" : ",0\n";
  return line;
}

void emit_trace_line(const TraceSink& sink, const TraceFields& fields) {
  const std::string line = format_trace_line(fields);
  // Calling an empty std::function throws std::bad_function_call, hence the test.
  if (sink) {
    // The sink gets a view of the local string, so it must copy any text it keeps after returning.
    sink(line);
    return;
  }
  [[maybe_unused]] const std::size_t written = std::fwrite(line.data(), 1, line.size(), stderr);
}

}  // namespace tarnvel
