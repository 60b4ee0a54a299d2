#!/usr/bin/env bash
# On a fresh Debian machine: installs what is missing (as root or with
# sudo), builds pnmkit and the filter module, and runs `pnmkit demo`, which
# saves a test image through the module in all six PNM forms, reads each
# back and prints a table of what was written and checked.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

. "$root/scripts/packages.sh"
# What pnmkit and the module build with, and help2man for pnmkit's manual
# page, which the configuration asks for; not the tests' packages.
ensure_packages cmake make g++ libcli11-dev nlohmann-json3-dev help2man

echo "== building pnmkit"
cmake -S "$root" -B "$root/build/demo" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF -DPNMFILTER_BENCH=OFF \
  -DPNMFILTER_PYTHON=OFF >/dev/null
cmake --build "$root/build/demo" -j "$(nproc)" --target pnmkit pnmfilter

echo "== pnmkit demo"
exec "$root/build/demo/pnmkit" demo "$@"
