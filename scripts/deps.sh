#!/usr/bin/env bash
# Installs the Debian packages a build needs when they are missing (as root), or says which.
#   scripts/deps.sh run    what building and running kestrup and the image tool needs
#   scripts/deps.sh test   that, and what the tests and the benchmarks need (the default)
# KESTRUP_SKIP_DEPS=1 skips the check (on a machine set up another way).
set -euo pipefail
[[ ${KESTRUP_SKIP_DEPS:-} == 1 ]] && exit 0
run_pkgs=(cmake ninja-build g++ libtomlplusplus-dev)
# The sanitizer builds compile with Clang (about half GCC's time for the test units) and link with lld.
test_pkgs=(libgtest-dev libgmock-dev libbenchmark-dev clang libclang-rt-dev lld)
case "${1:-test}" in
  run) pkgs=("${run_pkgs[@]}") ;;
  test) pkgs=("${run_pkgs[@]}" "${test_pkgs[@]}") ;;
  *) echo "usage: scripts/deps.sh [run|test]" >&2; exit 2 ;;
esac
if ! command -v dpkg-query >/dev/null; then
  echo "No dpkg-query here, so the packages are not checked; the build needs (Debian names): ${pkgs[*]}" >&2
  echo "(KESTRUP_SKIP_DEPS=1 leaves this note out.)" >&2
  exit 0
fi
need=()
have_pkg() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"; }
for p in "${pkgs[@]}"; do
  have_pkg "$p" || need+=("$p")
done
if ((${#need[@]})); then
  if [[ $(id -u) -eq 0 ]]; then
    echo "Installing: ${need[*]}"
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq
    apt-get install -y -qq "${need[@]}" >/dev/null
  else
    echo "Missing packages; install them with:" >&2
    echo "  sudo apt-get install ${need[*]}" >&2
    echo "(or set KESTRUP_SKIP_DEPS=1 to build with what this machine has)" >&2
    exit 1
  fi
fi
# ccache only speeds up rebuilds; take it when it can be had, go on without it otherwise.
if ! command -v ccache >/dev/null && [[ $(id -u) -eq 0 ]]; then
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq ccache >/dev/null 2>&1 || true
fi
