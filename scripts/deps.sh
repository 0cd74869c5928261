#!/usr/bin/env bash
# Installs the Debian packages the build needs when they are missing (as root), or says which.
set -euo pipefail
need=()
have_pkg() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"; }
for p in cmake ninja-build g++ libgtest-dev libgmock-dev libbenchmark-dev libtomlplusplus-dev; do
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
    exit 1
  fi
fi
# ccache only speeds up rebuilds; take it when it can be had, go on without it otherwise.
if ! command -v ccache >/dev/null && [[ $(id -u) -eq 0 ]]; then
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq ccache >/dev/null 2>&1 || true
fi
