#!/usr/bin/env sh
# Builds the release configuration and runs the rebuild benchmark on the
# korvalen program built beside it; extra arguments go to the benchmark
# (for example --quick, --runs 9 or --no-xfs).
set -eu
cd "$(dirname "$0")/.."
cmake --preset release >/dev/null
cmake --build --preset release --target korvalen korvalen_bench
exec build/release/bench/korvalen_bench --dir build/release/bench-data "$@"
