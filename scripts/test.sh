#!/usr/bin/env bash
# Builds everything in the sanitizer test build and runs every test, then builds the library, the tool
# and the benchmarks in the optimised release build (-O2), whose warnings are errors too.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/deps.sh test
cmake --preset test >/dev/null
cmake --build --preset test -j "$(nproc)"
ctest --preset test -j "$(nproc)"
cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc)" --target kestrup kestrup_bench
