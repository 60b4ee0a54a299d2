#!/usr/bin/env bash
# Sets up a fresh Debian machine (installs what is missing), then builds and
# runs every test suite, every build with warnings as errors: native (and
# its permission tests as an unprivileged user), the Python package (from
# the build tree and installed), with AddressSanitizer and
# UndefinedBehaviorSanitizer, for x86-32, with
# ThreadSanitizer, with Debian's package build flags; the install tree, the
# consumer projects and the Debian package; every crossing of the forms under
# valgrind; the fuzz targets for a bounded time; the Windows DLLs under wine.
# Prints how long each stage took. Each stage builds in build/ci/<stage>.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
jobs=${JOBS:-$(nproc)}

. "$root/scripts/packages.sh"
ensure_packages cmake make g++ g++-multilib libgtest-dev libgmock-dev googletest binutils netpbm dpkg-dev libcli11-dev nlohmann-json3-dev help2man util-linux
# The Python package: its build, its tests and the peers they compare with.
ensure_packages python3 python3-dev pybind11-dev python3-pybind11 python3-numpy python3-pytest \
  python3-hypothesis python3-distributed python3-pil python3-opencv python3-imageio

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

# The Python package's tests with Debian's interpreter (not another python3
# on the PATH), against the native build tree and against the package
# installed into a staging prefix. pytest exits 5 when it ran no test, which
# fails the stage as any other non-zero status.
run_python_suite() {
  local python=/usr/bin/python3 build="$root/build/ci/native" stage status=0
  grep -q '^PNMFILTER_PYTHON:BOOL=ON$' "$build/CMakeCache.txt" ||
    { echo "!! python: the native build did not build the package (PNMFILTER_PYTHON is off)" >&2; return 1; }
  echo "== python: the build tree"
  PYTHONPATH="$build/python" "$python" -m pytest -q -p no:cacheprovider "$root/python/tests"
  echo "== python: the installed tree"
  stage=$(mktemp -d "${TMPDIR:-/tmp}/pnmfilter-python.XXXXXX")
  cmake --install "$build" --prefix "$stage" >/dev/null
  # Where the install does not hold the host library, the build's stands in.
  local library_path=""
  [ -n "$(find "$stage" -name 'libpnmhost.so.1' -print -quit)" ] ||
    { echo "   (libpnmhost.so.1 is not installed: the build's is used)"; library_path="$build"; }
  (cd "$stage" && LD_LIBRARY_PATH="$library_path" PYTHONPATH="$stage/lib/python3/dist-packages" \
    "$python" -m pytest -q -p no:cacheprovider "$root/python/tests") || status=$?
  rm -rf "$stage"
  return "$status"
}

# The tests of permission bits, which bind no one with root's privileges and
# skip as root: run as an unprivileged user (nobody) on the native build, in
# a temporary directory of its own. A test that skips there fails the stage.
PERMISSION_TESTS='Cli.AnUnreadableFileIsReportedAsSuch:Cli.ATargetWithoutWritePermissionIsLeftAsItWas'
PERMISSION_TESTS+=':Temporaries/SaveTargets.WithoutWritePermissionNothingIsReplaced/*'
PERMISSION_TEST_COUNT=4
run_permission_tests() {
  local build=$1 tests output scratch status=0 made=
  local -a as_user=()
  if [ "$(id -u)" -eq 0 ]; then
    as_user=(setpriv --reuid=nobody --regid=nogroup --clear-groups --)
    # The user must reach the build tree; a clone where others may not read
    # (under /root, say) gets a build of its own in a directory they may.
    if ! "${as_user[@]}" test -x "$build/host/tests/pnmhost_tests"; then
      build=$(mktemp -d /tmp/pnmfilter-permissions.XXXXXX)
      made=$build
      chmod 755 "$build"
      echo "== permissions: the build tree is closed to nobody; building in $build"
      cmake -S "$root" -B "$build" -DBUILD_TESTING=ON -DPNMFILTER_WERROR=ON -DCMAKE_BUILD_TYPE=Release >/dev/null
      cmake --build "$build" -j "$jobs" --target pnmhost_tests
      chmod -R a+rX "$build"
    fi
  fi
  tests="$build/host/tests/pnmhost_tests"
  scratch=$(mktemp -d)
  chmod 1777 "$scratch"
  echo "== permissions: ${as_user[*]:-as $(id -un)} $tests"
  output=$(cd "$scratch" && TMPDIR="$scratch" "${as_user[@]}" "$tests" --gtest_filter="$PERMISSION_TESTS" 2>&1) || status=$?
  rm -rf "$scratch" ${made:+"$made"}
  if [ "$status" -ne 0 ]; then
    printf '%s\n' "$output"
    return 1
  fi
  printf '%s\n' "$output" | grep -E '^\[ +(OK|SKIPPED|FAILED|PASSED) +\]'
  if printf '%s\n' "$output" | grep -q '^\[  SKIPPED \]'; then
    echo "== permissions: a permission test skipped"
    return 1
  fi
  if ! printf '%s\n' "$output" | grep -q "^\[  PASSED  \] $PERMISSION_TEST_COUNT tests\."; then
    echo "== permissions: expected $PERMISSION_TEST_COUNT permission tests to pass"
    return 1
  fi
}

stage native run_suite native "$root/build/ci/native" -DCMAKE_BUILD_TYPE=Release
stage permissions run_permission_tests "$root/build/ci/native"
stage python run_python_suite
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
