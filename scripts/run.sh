#!/usr/bin/env bash
# Builds kestrup and runs it on a scratch copy of the bundled simulated board. Extra arguments go to
# kestrup (for example: scripts/run.sh -auto).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/deps.sh"
cmake --preset release -S "$root" >/dev/null
cmake --build --preset release -j "$(nproc)" --target kestrup >/dev/null
scratch="$(mktemp -d)"
cp -r "$root/machines/target-board/." "$scratch/"
echo "(simulated machine: $scratch)"
cd "$scratch"
HWA_SIM_MACHINE="$scratch/machine.toml" "$root/build/release/tool/kestrup" "$@"
