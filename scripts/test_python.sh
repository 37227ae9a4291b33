#!/usr/bin/env bash
# Runs the Python module's tests (tests/python) against the module built in
# <build dir>/src/binding, building it first if it is out of date:
#   scripts/test_python.sh [build dir, default build/release] [pytest args...]
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/pytest_suite.sh"
run_pytest_suite python tarnvel_rs "$@"
