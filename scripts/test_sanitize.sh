#!/usr/bin/env bash
# Builds everything under AddressSanitizer and UndefinedBehaviorSanitizer in build/asan, then
# runs the suites of scripts/test_suites.sh there, the Python ones with the sanitizer runtimes
# preloaded into the interpreter. Any sanitizer report fails the run.
#   scripts/test_sanitize.sh            build, then every suite
#   scripts/test_sanitize.sh --no-build only run the tests on an existing build/asan
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
build="$root/build/asan"

if [[ ${1:-} != --no-build ]]; then
  # The preset builds with -O1, which keeps the run quick while reports name the right lines.
  scripts/build.sh asan
fi

# halt_on_error plus -fno-sanitize-recover make every report fatal, so ctest and pytest see it.
export ASAN_OPTIONS="halt_on_error=1:abort_on_error=1:detect_stack_use_after_return=1:strict_string_checks=1:${ASAN_OPTIONS:-}"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1:${UBSAN_OPTIONS:-}"

# The interpreter is not built with the sanitizers, so their runtimes must come first in the
# processes of the Python suites (scripts/test_suites.sh preloads them there).
asan_runtime=$(g++ -print-file-name=libasan.so)
ubsan_runtime=$(g++ -print-file-name=libubsan.so)
export TARNVEL_SANITIZER_PRELOAD="$asan_runtime:$ubsan_runtime"
scripts/test_suites.sh "$build" "ASan+UBSan"
