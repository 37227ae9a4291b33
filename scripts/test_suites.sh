#!/usr/bin/env bash
# The suites every stage runs on its build, in this order: the C++ tests (CTest, which also
# runs scripts/check_layers.py), the module and package (tests/python), the tool and the Dask
# example (tests/cli), the reliability tests (tests/reliability).
#   scripts/test_suites.sh <build dir> <stage name> [-j N] [--source-builds]
# The Python suite's tests that build the project from the source tree (marked source_build)
# test the same thing whichever build is given, so they run only with --source-builds: the
# test command gives it to one stage.
# With TARNVEL_SANITIZER_PRELOAD set (the sanitizer stage), the Python suites run with those
# runtimes preloaded into the interpreter, leak checking off there: CPython keeps its objects
# alive until exit on purpose, and the C++ tests check the core for leaks.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
build=$1
stage=$2
jobs=$(nproc)
python_selection=(-m "not source_build")
shift 2
while (($#)); do
  case $1 in
    -j) jobs=$2; shift 2 ;;
    --source-builds) python_selection=(); shift ;;
    *) echo "test_suites.sh: unknown option $1" >&2; exit 2 ;;
  esac
done

python_suite() {
  if [[ -n ${TARNVEL_SANITIZER_PRELOAD:-} ]]; then
    LD_PRELOAD="$TARNVEL_SANITIZER_PRELOAD" ASAN_OPTIONS="${ASAN_OPTIONS:-}:detect_leaks=0" "$@"
  else
    "$@"
  fi
}

echo "== $stage: C++ tests"
ctest --test-dir "$build" --output-on-failure -j "$jobs"
echo "== $stage: Python tests"
python_suite scripts/test_python.sh "$build" "${python_selection[@]}"
echo "== $stage: command-line tool tests"
python_suite scripts/test_cli.sh "$build"
echo "== $stage: reliability tests"
python_suite scripts/test_reliability.sh "$build"
