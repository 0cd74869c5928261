#!/usr/bin/env bash
# Builds everything in the sanitizer test build and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/deps.sh test
cmake --preset test >/dev/null
cmake --build --preset test -j "$(nproc)"
ctest --preset test -j "$(nproc)"
