#!/usr/bin/env bash
# Sets up a fresh Debian machine (installs what is missing), builds the project
# natively, with AddressSanitizer and UndefinedBehaviorSanitizer, and for
# x86-32, and runs every test suite.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
jobs=$(nproc)

packages=(cmake g++ g++-multilib libgtest-dev libgmock-dev googletest binutils)
missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || missing+=("$package")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "== installing ${missing[*]}"
  sudo_cmd=""
  [ "$(id -u)" -eq 0 ] || sudo_cmd="sudo"
  $sudo_cmd apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y -qq "${missing[@]}"
fi

run_suite() {
  local name=$1 dir=$2; shift 2
  echo "== $name: configure and build"
  cmake -S "$root" -B "$dir" "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
  echo "== $name: test"
  (cd "$dir" && ctest --output-on-failure -j "$jobs")
}

run_suite native "$root/build" -DCMAKE_BUILD_TYPE=Release
run_suite sanitizers "$root/build-asan" -DCMAKE_BUILD_TYPE=Debug -DPNMFILTER_SANITIZE=address,undefined
run_suite x86-32 "$root/build-x86-32" -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_C_FLAGS=-m32 -DCMAKE_CXX_FLAGS=-m32 -DPNMFILTER_GTEST_SOURCE=/usr/src/googletest

echo "== all suites passed"
