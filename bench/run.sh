#!/usr/bin/env sh
# Builds the release configuration and runs the rebuild benchmark; extra
# arguments go to the benchmark (for example --runs 9, or --binary
# build/release/korvalen to time the program itself on a script).
set -eu
cd "$(dirname "$0")/.."
cmake --preset release >/dev/null
cmake --build --preset release --target korvalen korvalen_bench
exec build/release/bench/korvalen_bench --dir build/release/bench-data "$@"
