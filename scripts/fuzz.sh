#!/usr/bin/env bash
# Builds the libFuzzer targets in build/fuzz (clang 19, ASan+UBSan, core compiled for coverage)
# and runs each for a bounded time, all at once:
#   scripts/fuzz.sh [seconds per target, default 60] [target...]   targets: kernels postprocess whole_run
# Each run starts from the seeds in fuzz/corpus/<target> and the saved findings in
# fuzz/regression/<target> (so every old finding is replayed first); what it learns goes into
# build/fuzz/corpus/<target>, crashing or slow inputs into build/fuzz/findings/. Exits non-zero
# when any target finds something. Copy a finding into fuzz/regression/<target>/ to keep it.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
seconds=${1:-60}
shift || true
targets=("$@")
((${#targets[@]})) || targets=(kernels postprocess whole_run)
build="$root/build/fuzz"

cmake --preset fuzz >/dev/null
# clang warns about libstdc++ internals that g++ accepts; the log keeps them out of the way.
if ! cmake --build "$build" --target "${targets[@]/%/_fuzz}" >"$build/build.log" 2>&1; then
  grep -E 'error|FAILED' "$build/build.log" | head -40
  echo "fuzz: build failed, see $build/build.log" >&2
  exit 1
fi

# Per target: the longest input worth trying, and the time after which one input counts as a
# hang. A whole run on a few hundred kilobytes takes well under a second.
declare -A max_len=([kernels]=20000 [postprocess]=20000 [whole_run]=200000)
declare -A slow_after=([kernels]=5 [postprocess]=5 [whole_run]=20)

export ASAN_OPTIONS="detect_leaks=1:${ASAN_OPTIONS:-}"
mkdir -p "$build/findings"
pids=()
for target in "${targets[@]}"; do
  work="$build/corpus/$target"
  mkdir -p "$work" "fuzz/corpus/$target" "fuzz/regression/$target"
  "$build/fuzz/${target}_fuzz" "$work" "fuzz/corpus/$target" "fuzz/regression/$target" \
    -max_total_time="$seconds" -max_len="${max_len[$target]}" \
    -timeout="${slow_after[$target]}" -rss_limit_mb=4096 -print_final_stats=1 \
    -artifact_prefix="$build/findings/$target-" >"$build/$target.log" 2>&1 &
  pids+=($!)
done

status=0
for i in "${!targets[@]}"; do
  target=${targets[$i]}
  if wait "${pids[$i]}"; then outcome=ok; else outcome=FINDING; status=1; fi
  log="$build/$target.log"
  runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$' || true)
  cov=$(grep -oE '(DONE|pulse|NEW|REDUCE|INITED) +cov: [0-9]+' "$log" | tail -1 | grep -oE '[0-9]+$' || true)
  corpus=$(find "$build/corpus/$target" -type f | wc -l)
  echo "fuzz $target: ${outcome}, ${runs:-?} executions in ${seconds} s, coverage ${cov:-?} edges, ${corpus} inputs in the working corpus"
  if [[ $outcome != ok ]]; then
    grep -E 'ERROR|SUMMARY|mismatch|invariant|unsound|Test unit written|timeout' "$log" | head -20 || true
    echo "  full log: $log"
  fi
done
exit $status
