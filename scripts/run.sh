#!/usr/bin/env bash
# Builds kestrup and runs it on a scratch copy of the bundled simulated board (the repository's NVM
# image stays untouched). With no arguments it runs the update ("-auto") and then a second time, which
# reports the update as already performed. With arguments it runs once with them (e.g. -test).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/deps.sh"
cmake --preset release -S "$root" >/dev/null
cmake --build --preset release -j "$(nproc)" --target kestrup >/dev/null
scratch="$(mktemp -d)"
cp -r "$root/machines/target-board/." "$scratch/"
echo "(simulated machine: $scratch)"
cd "$scratch"
export HWA_SIM_MACHINE="$scratch/machine.toml"
run() {
  echo "\$ kestrup $*"
  set +e
  "$root/build/release/tool/kestrup" "$@"
  local rc=$?
  set -e
  echo "(exit status $rc)"
}
if (($#)); then
  run "$@"
else
  run -auto
  echo
  run
fi
