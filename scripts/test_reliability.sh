#!/usr/bin/env bash
# Runs the reliability tests (tests/reliability: bad input, leaks, threads, processes, failing
# sources) against the module built in <build dir>/src/binding, building it first if it is out
# of date:
#   scripts/test_reliability.sh [build dir, default build/release] [pytest args...]
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/pytest_suite.sh"
run_pytest_suite reliability tarnvel_rs "$@"
