#!/usr/bin/env bash
# Runs the tests of the Python module and package (tests/python) against the module and package
# built in <build dir>/src/binding, building them (and the tool they are compared with) first if
# they are out of date:
#   scripts/test_python.sh [build dir, default build/release] [pytest args...]
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/pytest_suite.sh"
run_pytest_suite --parallel python "tarnvel_rs tarnvel_native tarnvel" "$@"
