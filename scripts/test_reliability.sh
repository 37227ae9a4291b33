#!/usr/bin/env bash
# Runs the reliability tests (tests/reliability: bad input, leaks, threads, processes, failing
# sources) against the module and package built in <build dir>/src/binding, building them and
# the tool the tests compare with first if they are out of date:
#   scripts/test_reliability.sh [build dir, default build/release] [pytest args...]
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/pytest_suite.sh"
run_pytest_suite reliability "tarnvel_rs tarnvel_native tarnvel" "$@"
