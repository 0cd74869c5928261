#!/usr/bin/env bash
# Builds everything in the sanitizer test build (AddressSanitizer, UndefinedBehaviorSanitizer) and runs
# every test; builds the test programs that start threads with ThreadSanitizer and runs them; then builds
# the library, the tool and the benchmarks in the optimised release build (-O3), where the one test
# program the sanitizer builds leave out runs. Warnings are errors in all three. The two sanitizer
# builds compile with Clang, the release build with the system's default compiler (GCC on Debian), so
# both compilers' warnings are checked.
# KESTRUP_JOBS sets how many jobs the builds and ctest run at once (default: one per core).
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/jobs.sh
./scripts/deps.sh test
# Each build and each test run reports its wall-clock time and the CPU time of everything it ran, so a
# slow CI run shows which part grew.
step() {
  local name=$1
  shift
  local TIMEFORMAT="== $name: %1R s wall, %1U s user, %1S s system"
  time "$@"
}
cmake --preset test >/dev/null
step "test build" cmake --build --preset test -j "$jobs"
step "test run" ctest --preset test -j "$jobs"
cmake --preset tsan >/dev/null
step "ThreadSanitizer build" cmake --build --preset tsan -j "$jobs"
step "ThreadSanitizer run" ctest --preset tsan -j "$jobs"
# The release build also builds the test programs left out of the sanitizer builds (the heavy sweeps, such
# as every family board's whole diagnostics list in the dispatcher's order, which check verdicts and
# states, not memory safety: tests/CMakeLists.txt lists them) and runs them there.
cmake --preset release -DKESTRUP_TESTS=ON >/dev/null
step "release build" cmake --build --preset release -j "$jobs" --target kestrup kestrup_bench kestrup_unsanitized_tests
step "release run" ctest --test-dir build/release -L '^unsanitized$' -j "$jobs" --output-on-failure --no-tests=error
