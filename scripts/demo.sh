#!/usr/bin/env bash
# The main job on a sample: set-up, build, then the kernel benchmark.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
scripts/setup.sh
scripts/build.sh release
build/release/bench/kernels_bench
