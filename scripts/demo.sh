#!/usr/bin/env bash
# On a fresh Debian machine: installs what is missing (as root or with
# sudo), builds pnmkit and the filter module, and runs `pnmkit demo`, which
# saves a test image through the module in all six PNM forms, reads each
# back and prints a table of what was written and checked.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

. "$root/scripts/packages.sh"
ensure_packages cmake make g++ libgtest-dev libgmock-dev libcli11-dev nlohmann-json3-dev help2man

echo "== building pnmkit"
cmake -S "$root" -B "$root/build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$root/build" -j "$(nproc)" --target pnmkit

echo "== pnmkit demo"
exec "$root/build/pnmkit" demo "$@"
