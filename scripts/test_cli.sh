#!/usr/bin/env bash
# Runs the command-line tool's tests (tests/cli) against the tool built in <build dir>/tools,
# building it first if it is out of date:
#   scripts/test_cli.sh [build dir, default build/release] [pytest args...]
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/pytest_suite.sh"
run_pytest_suite --parallel cli tarnvel "$@"
