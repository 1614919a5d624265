#!/usr/bin/env bash
# Builds bench_diff in the release configuration and runs it. Needs about
# 2 GiB free in $TMPDIR (or /tmp) and takes a few minutes.
# Usage: bench/content/run.sh [--runs N] [--keep] [--dir PARENT]
set -euo pipefail
cd "$(dirname "$0")/../.."
ORVANE_BUILD_TARGETS=bench_diff scripts/build release
exec build/bin/bench_diff "$@"
