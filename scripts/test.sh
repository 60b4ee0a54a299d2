#!/usr/bin/env bash
# Sets up a fresh Debian machine (installs what is missing), then builds and
# runs every test suite: native, with AddressSanitizer and
# UndefinedBehaviorSanitizer, for x86-32, with ThreadSanitizer, the fuzz
# targets for a bounded time, and the Windows DLLs under wine.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
jobs=$(nproc)

. "$root/scripts/packages.sh"
ensure_packages cmake make g++ g++-multilib libgtest-dev libgmock-dev googletest binutils netpbm

run_suite() {
  local name=$1 dir=$2; shift 2
  echo "== $name: configure and build"
  cmake -S "$root" -B "$dir" "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
  echo "== $name: test"
  (cd "$dir" && ctest --output-on-failure -j "$jobs" --timeout 600)
}

run_suite native "$root/build" -DCMAKE_BUILD_TYPE=Release
run_suite sanitizers "$root/build-asan" -DCMAKE_BUILD_TYPE=Debug -DPNMFILTER_SANITIZE=address,undefined
run_suite x86-32 "$root/build-x86-32" -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_C_FLAGS=-m32 -DCMAKE_CXX_FLAGS=-m32 -DPNMFILTER_GTEST_SOURCE=/usr/src/googletest
run_suite threads "$root/build-tsan" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPNMFILTER_SANITIZE=thread

for extra in fuzz windows; do
  if [ -f "$root/scripts/ci/$extra.sh" ]; then
    echo "== $extra"
    bash "$root/scripts/ci/$extra.sh"
  fi
done

echo "== all suites passed"
