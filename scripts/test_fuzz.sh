#!/usr/bin/env bash
# The brief fuzz runs for CI: every target for a short time (default 25 s each, all at once),
# enough for a regression to show. Fails on any finding. scripts/test_fuzz.sh [seconds]
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
echo "== Brief fuzz runs"
exec "$root/scripts/fuzz.sh" "${1:-25}"
