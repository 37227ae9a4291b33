#!/usr/bin/env bash
# Builds everything under AddressSanitizer and UndefinedBehaviorSanitizer in build/asan, then
# runs the C++ tests there and the Python tests (module and reliability) with the sanitizer
# runtimes preloaded into the interpreter. Any sanitizer report fails the run.
#   scripts/test_sanitize.sh            build, C++ tests, Python tests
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

echo "== C++ tests (ASan+UBSan)"
ctest --test-dir "$build" --output-on-failure -j "$(nproc)"

# The interpreter is not built with the sanitizers, so their runtimes must come first in the
# process. CPython keeps its own objects alive until exit on purpose; leak checking of the core
# is done by the C++ tests above (LeakSanitizer) and by the valgrind test, not here.
asan_runtime=$(g++ -print-file-name=libasan.so)
ubsan_runtime=$(g++ -print-file-name=libubsan.so)
export TARNVEL_SANITIZER_PRELOAD="$asan_runtime:$ubsan_runtime"
py_asan_options="$ASAN_OPTIONS:detect_leaks=0"

echo "== Python module tests (ASan+UBSan)"
LD_PRELOAD="$TARNVEL_SANITIZER_PRELOAD" ASAN_OPTIONS="$py_asan_options" \
  scripts/test_python.sh "$build"

echo "== Command-line tool tests (ASan+UBSan)"
LD_PRELOAD="$TARNVEL_SANITIZER_PRELOAD" ASAN_OPTIONS="$py_asan_options" \
  scripts/test_cli.sh "$build"

echo "== Reliability tests (ASan+UBSan)"
LD_PRELOAD="$TARNVEL_SANITIZER_PRELOAD" ASAN_OPTIONS="$py_asan_options" \
  scripts/test_reliability.sh "$build"
