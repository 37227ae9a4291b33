# Sourced by test_python.sh, test_cli.sh and test_reliability.sh, so that the three suites find
# and check their build the same way:
#   run_pytest_suite [--parallel] <suite under tests/> <targets> [build dir] [pytest args...]
# --parallel spreads the suite's test files over worker processes (pytest-xdist), one file a
# worker, so a file's session fixtures and its order stay as in a serial run: as many workers as
# this process may use processors, 2 to 8 (TARNVEL_TEST_WORKERS sets the number; "-n 0" among
# the pytest args runs the suite in this process).
# The build directory is a path (absolute, or relative to the current directory or to the
# repository) or the name of a build under build/ ("asan" is build/asan); build/release when
# none is given. <targets> (one word, names separated by spaces) are brought up to date first,
# then the suite runs with the project's .venv interpreter. Exits non-zero on any failure, and also when pytest collects no test.

repository=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

find_build_dir() {
  local given=$1 candidate
  for candidate in "$given" "$repository/$given" "$repository/build/$given"; do
    if [[ -d $candidate ]]; then
      (cd "$candidate" && pwd)
      return 0
    fi
  done
  return 1
}

test_workers() {
  local workers=${TARNVEL_TEST_WORKERS:-$(nproc)}
  ((workers < 2)) && workers=2
  ((workers > 8)) && workers=8
  echo "$workers"
}

run_pytest_suite() {
  local parallel=()
  if [[ $1 == --parallel ]]; then
    parallel=(-n "$(test_workers)" --dist loadfile)
    shift
  fi
  local suite=$1 given=${3:-build/release} targets
  read -ra targets <<<"$2"
  shift 3 || shift $#
  local name python build status=0
  name=$(basename "$0" .sh)
  python="$repository/.venv/bin/python"
  if [[ ! -x $python ]]; then
    echo "$name: $python is missing; run scripts/setup.sh first" >&2
    exit 1
  fi
  if ! build=$(find_build_dir "$given") || [[ ! -f $build/CMakeCache.txt ]]; then
    echo "$name: $given is not a configured build; run scripts/build.sh first" >&2
    exit 1
  fi
  cmake --build "$build" --target "${targets[@]}"
  "$python" -m pytest "$repository/tests/$suite" -q -p no:cacheprovider --build-dir "$build" \
    "${parallel[@]}" "$@" || status=$?
  if ((status == 5)); then
    echo "$name: pytest collected no tests" >&2
    exit 1
  fi
  exit "$status"
}
