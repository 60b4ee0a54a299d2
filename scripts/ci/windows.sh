#!/usr/bin/env bash
# Builds pnmfilter.dll and the stand-in kernel DLL for Windows x86-32 and x86-64
# with Debian's mingw-w64 cross compilers (warnings as errors), checks the
# DLLs' export and import tables, and runs the module's tests as Windows
# executables under wine (wine32 for x86-32, wine64 for x86-64), headless.
# Installs what is missing on a fresh Debian machine. Exits non-zero on any
# failure.
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$(pwd)
jobs=${JOBS:-$(nproc)}
export DEBIAN_FRONTEND=noninteractive

as_root() { if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi; }

# Packages: the cross compilers and binutils, GoogleTest's sources, wine for
# both architectures (wine32 needs the i386 architecture).
packages=(cmake make googletest
  g++-mingw-w64-i686-posix g++-mingw-w64-x86-64-posix
  binutils-mingw-w64-i686 binutils-mingw-w64-x86-64
  wine wine64 wine32:i386)
missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || missing+=("$package")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "== windows: installing ${missing[*]}"
  if ! dpkg --print-foreign-architectures | grep -qx i386; then
    as_root dpkg --add-architecture i386
  fi
  as_root apt-get update -qq
  as_root apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
for loader in /usr/lib/wine/wine /usr/lib/wine/wine64; do
  [ -x "$loader" ] || { echo "windows: $loader is missing" >&2; exit 1; }
done

# Both DLLs and the test executable, for each architecture.
declare -A triple=([x86-32]=i686 [x86-64]=x86_64)
architectures=(x86-32 x86-64)
for arch in "${architectures[@]}"; do
  dir="$root/build/ci/windows-$arch"
  echo "== windows $arch: configure and build"
  cmake -S "$root" -B "$dir" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-${triple[$arch]}.cmake" \
    -DPNMFILTER_GTEST_SOURCE=/usr/src/googletest -DPNMFILTER_WERROR=ON >/dev/null
  cmake --build "$dir" -j "$jobs"
done

# Wine. Every ctest run in a Windows build directory lists the tests by running the
# test executable, so wine is set up before the first one: one 64-bit prefix,
# which runs the 32-bit programs too, and one wine server, started persistent
# before the first run and stopped after the last, so that no test pays for a
# cold start. Headless: no display, no Mono, no Gecko.
export WINEPREFIX="$root/build/ci/windows-wine"
export WINEARCH=win64
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY

stop_wine() { wineserver -k 2>/dev/null || true; }
trap stop_wine EXIT

echo "== windows: starting wine"
mkdir -p "$WINEPREFIX"
wineserver -p
wine_log=$(mktemp)
if ! timeout 300 wineboot -i >"$wine_log" 2>&1; then
  cat "$wine_log" >&2
  echo "windows: wine prefix setup failed" >&2
  exit 1
fi
rm -f "$wine_log"
# One run of each test executable on its own before the parallel runs: the
# first program of an architecture is the one that meets a server still
# starting up, and it shows at once whether the executable starts at all.
for arch in "${architectures[@]}"; do
  timeout 120 wine "$root/build/ci/windows-$arch/pnmfilter_tests.exe" --gtest_list_tests >/dev/null
done

# The export and import tables of both builds.
for arch in "${architectures[@]}"; do
  echo "== windows $arch: export and import tables"
  (cd "$root/build/ci/windows-$arch" && ctest -V -R '^dll_tables$' --no-tests=error)
done

# The tests, one wine process per test.
for arch in "${architectures[@]}"; do
  echo "== windows $arch: tests under wine"
  (cd "$root/build/ci/windows-$arch" &&
    timeout --kill-after=30 900 ctest --output-on-failure -j "$jobs" --timeout 120 \
      -E '^dll_tables$' --no-tests=error)
done

stop_wine
trap - EXIT
echo "== windows: x86-32 and x86-64 passed"
