#!/usr/bin/env bash
# Builds kestrup and the image tool and runs kestrup on a scratch copy of the bundled simulated board
# (machines/target-board/; the repository's copy stays untouched), showing the board's NVM before and
# after. With no arguments it runs the update ("-auto") and then a second time, which reports the
# update as already performed. With arguments it runs once with them (e.g. -test).
#
# It works from any folder. kestrup runs in the folder the script was started from, so "-log FILE"
# (and "-log", which writes update.log) is relative to it. The scratch copy is removed at the end.
# KESTRUP_JOBS sets how many compile jobs the build runs at once (default: one per core), for a
# machine shared with others.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
caller="$PWD"
cd "$root"
source "$root/scripts/jobs.sh"
scripts/deps.sh run

# The compiler cache only speeds the build up: when its folder cannot be written, build without it.
if command -v ccache >/dev/null; then
  cache_dir="${CCACHE_DIR:-$(ccache -k cache_dir 2>/dev/null || true)}"
  if [[ -n $cache_dir ]] && ! { mkdir -p "$cache_dir" 2>/dev/null && [[ -w $cache_dir ]]; }; then
    echo "(the compiler cache $cache_dir cannot be written; building without it)"
    export CCACHE_DISABLE=1
  fi
fi

scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
echo "building kestrup…"
if ! { cmake --preset release -DKESTRUP_TESTS=OFF &&
       cmake --build --preset release -j "$jobs" --target kestrup nvm-image; } >"$scratch/build.log" 2>&1; then
  echo "The build failed; its last lines:" >&2
  tail -n 30 "$scratch/build.log" >&2
  exit 1
fi

board="$scratch/board"
cp -r machines/target-board "$board"
rm -rf "$board/state"
echo "(simulated machine: a copy of machines/target-board in $board)"
kestrup="$root/build/release/tool/kestrup"
image_tool="$root/build/release/sim/nvm-image"

# The board's NVM as the machine has it: the bundled image, or the copy its runs write (copy-on-write).
show_nvm() {
  local image=target-board.nvm
  [[ -f $board/state/nvm/target-board.nvm ]] && image=state/nvm/target-board.nvm
  echo "--- the board's NVM $1:"
  (cd "$board" && "$image_tool" --show "$image") | sed 's/^/    /'
  echo
}
run() {
  echo "\$ kestrup $*"
  set +e
  (cd "$caller" && HWA_SIM_MACHINE="$board/machine.toml" "$kestrup" "$@")
  local rc=$?
  set -e
  echo "(exit status $rc)"
  echo
}

show_nvm "before"
if (($#)); then
  run "$@"
else
  run -auto
  run
fi
show_nvm "after"
