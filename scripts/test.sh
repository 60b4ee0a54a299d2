#!/usr/bin/env bash
# Sets up a fresh Debian machine (installs what is missing), then builds and
# runs every test suite, every build with warnings as errors: native, with
# AddressSanitizer and UndefinedBehaviorSanitizer, for x86-32, with
# ThreadSanitizer, with Debian's package build flags; the install tree, the
# consumer projects and the Debian package; every crossing of the forms under
# valgrind; the fuzz targets for a bounded time; the Windows DLLs under wine.
# Prints how long each stage took. Each stage builds in build/ci/<stage>.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
jobs=${JOBS:-$(nproc)}

. "$root/scripts/packages.sh"
ensure_packages cmake make g++ g++-multilib libgtest-dev libgmock-dev googletest binutils netpbm dpkg-dev

stage_times=()
stage() {
  local name=$1 start=$SECONDS
  shift
  "$@"
  stage_times+=("$(printf '%-14s %5d s' "$name" $((SECONDS - start)))")
}

run_suite() {
  local name=$1 dir=$2
  shift 2
  echo "== $name: configure and build"
  cmake -S "$root" -B "$dir" -DBUILD_TESTING=ON -DPNMFILTER_WERROR=ON "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
  echo "== $name: test"
  (cd "$dir" && ctest --output-on-failure -j "$jobs" --timeout 600 --no-tests=error)
}

# As a Debian package build would build it: build type None and the flags of
# dpkg-buildflags for this directory (their -ffile-prefix-map rewrites source
# paths), with -z defs added to the link flags, as some distributions do.
run_debian_flags_suite() {
  local cppflags ldflags
  cppflags=$(dpkg-buildflags --get CPPFLAGS)
  ldflags="$(dpkg-buildflags --get LDFLAGS) -Wl,-z,defs"
  run_suite debian-flags "$root/build/ci/debian-flags" -DCMAKE_BUILD_TYPE=None \
    -DCMAKE_C_FLAGS="$(dpkg-buildflags --get CFLAGS) $cppflags" \
    -DCMAKE_CXX_FLAGS="$(dpkg-buildflags --get CXXFLAGS) $cppflags" \
    -DCMAKE_EXE_LINKER_FLAGS="$ldflags" -DCMAKE_SHARED_LINKER_FLAGS="$ldflags" \
    -DCMAKE_MODULE_LINKER_FLAGS="$ldflags"
}

stage native run_suite native "$root/build/ci/native" -DCMAKE_BUILD_TYPE=Release
stage sanitizers run_suite sanitizers "$root/build/ci/sanitizers" -DCMAKE_BUILD_TYPE=Debug \
  -DPNMFILTER_SANITIZE=address,undefined
stage x86-32 run_suite x86-32 "$root/build/ci/x86-32" -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_C_FLAGS=-m32 -DCMAKE_CXX_FLAGS=-m32 -DPNMFILTER_GTEST_SOURCE=/usr/src/googletest
stage threads run_suite threads "$root/build/ci/threads" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPNMFILTER_SANITIZE=thread
stage debian-flags run_debian_flags_suite

for extra in install valgrind fuzz windows; do
  echo "== $extra"
  stage "$extra" bash "$root/scripts/ci/$extra.sh"
done

echo "== stage times"
printf '%s\n' "${stage_times[@]}"
echo "== all suites passed"
