#!/usr/bin/env bash
# On a fresh Debian machine: installs what is missing (as root or with
# sudo), builds pnmkit and the filter module, and runs `pnmkit demo`, which
# saves a test image through the module in all six PNM forms, reads each
# back and prints a table of what was written and checked.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
export DEBIAN_FRONTEND=noninteractive

as_root() { if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi; }

packages=(cmake g++ libgtest-dev libgmock-dev)
missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || missing+=("$package")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "== installing ${missing[*]}"
  as_root apt-get update -qq
  as_root apt-get install -y -qq "${missing[@]}"
fi

echo "== building pnmkit"
cmake -S "$root" -B "$root/build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$root/build" -j "$(nproc)" --target pnmkit

echo "== pnmkit demo"
exec "$root/build/pnmkit" demo "$@"
