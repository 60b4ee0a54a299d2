#!/usr/bin/env bash
# Checks what a packager and a user of the installed tree get: builds without
# the tests (and finds that a missing GoogleTest is a clear message when the
# tests are asked for), installs into a staging prefix, runs the installed
# pnmkit demo there and again after moving the tree, builds a tiny consumer
# project against the installed CMake package, against pkg-config, and with
# the project as a subdirectory, each loading the plug-in it names, and makes
# the Debian package, lists it and runs pnmkit from its unpacked files.
# Installs what is missing on a fresh Debian machine. Exits non-zero on any
# failure.
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$(pwd)
jobs=${JOBS:-$(nproc)}

. "$root/scripts/packages.sh"
ensure_packages cmake make g++ dpkg-dev file pkgconf libcli11-dev nlohmann-json3-dev help2man

build="$root/build-install"
work=$(mktemp -d "${TMPDIR:-/tmp}/pnmfilter-install.XXXXXX")
trap 'rm -rf "$work"' EXIT

fail() {
  echo "!! install: $*" >&2
  exit 1
}

echo "== install: a build without tests"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF -DPNMFILTER_WERROR=ON >/dev/null
cmake --build "$build" -j "$jobs"

echo "== install: the tests without GoogleTest"
if cmake -S "$root" -B "$work/no-gtest" -DBUILD_TESTING=ON -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON \
  >"$work/no-gtest.log" 2>&1; then
  fail "configuring the tests without GoogleTest succeeded"
fi
grep -q "The tests need GoogleTest" "$work/no-gtest.log" || { cat "$work/no-gtest.log"; fail "no clear message"; }
grep -A3 "The tests need GoogleTest" "$work/no-gtest.log"

echo "== install: into a staging prefix"
stage="$work/stage"
cmake --install "$build" --prefix "$stage" >/dev/null
expected=(bin/pnmkit lib/pnmfilter/pnmfilter.so include/pnmfilter/kernel.h share/man/man1/pnmkit.1
  lib/cmake/pnmfilter/pnmfilterConfig.cmake lib/cmake/pnmfilter/pnmfilterConfigVersion.cmake
  lib/pkgconfig/pnmfilter.pc)
for file in "${expected[@]}"; do
  [ -f "$stage/$file" ] || fail "$file was not installed"
done
(cd "$stage" && find . -type f | sort)

# The installed pnmkit finds its module from wherever the tree lies.
run_demo() {
  local prefix=$1
  (cd "$work" && env -u PNMKIT_FILTER "$prefix/bin/pnmkit" --version)
  (cd "$work" && env -u PNMKIT_FILTER "$prefix/bin/pnmkit" demo --out "$work/demo") >"$work/demo.log" ||
    { cat "$work/demo.log"; fail "the demo of $prefix failed"; }
  rm -rf "$work/demo"
}
echo "== install: the installed pnmkit demo"
run_demo "$stage"
echo "== install: the same after moving the tree"
moved="$work/moved/prefix"
mkdir -p "$(dirname "$moved")"
mv "$stage" "$moved"
run_demo "$moved"
tail -n 8 "$work/demo.log"

echo "== install: a consumer with find_package(pnmfilter)"
cmake -S "$root/tests/consumer" -B "$work/consumer" -DCMAKE_PREFIX_PATH="$moved" >/dev/null
cmake --build "$work/consumer" -j "$jobs" >/dev/null
"$work/consumer/consumer"

echo "== install: a consumer with pkg-config"
export PKG_CONFIG_PATH="$moved/lib/pkgconfig"
module=$(pkg-config --variable=module pnmfilter)
[ -f "$module" ] || fail "pkg-config names the module $module, which does not exist"
# shellcheck disable=SC2046
g++ -std=c++20 -Wall -Wextra -Werror $(pkg-config --cflags pnmfilter) -DPNMFILTER_MODULE="\"$module\"" \
  "$root/tests/consumer/consumer.cpp" -o "$work/consumer-pc" -ldl '-Wl,--export-dynamic-symbol=krn*'
"$work/consumer-pc"

echo "== install: a consumer with the project as a subdirectory"
cmake -S "$root/tests/consumer" -B "$work/subdirectory" -DPNMFILTER_SOURCE_DIR="$root" -DBUILD_TESTING=OFF \
  -DPNMFILTER_HOST=OFF >/dev/null
cmake --build "$work/subdirectory" -j "$jobs" >/dev/null
"$work/subdirectory/consumer"

echo "== install: the Debian package"
(cd "$build" && cpack -G DEB >/dev/null)
package=$(find "$build" -maxdepth 1 -name 'pnmfilter_*.deb' | sort | tail -n 1)
[ -n "$package" ] || fail "cpack made no package"
dpkg-deb --info "$package" | grep -E '^ (Package|Version|Architecture|Depends|Section):'
dpkg-deb --contents "$package"
listing=$(dpkg-deb --contents "$package")
for file in usr/bin/pnmkit usr/lib/pnmfilter/pnmfilter.so usr/include/pnmfilter/kernel.h \
  usr/share/man/man1/pnmkit.1 usr/lib/cmake/pnmfilter/pnmfilterConfig.cmake usr/lib/pkgconfig/pnmfilter.pc; do
  grep -q " \./$file\$" <<<"$listing" || fail "the package lacks /$file"
done
dpkg-deb --field "$package" Depends | grep -q libstdc++ || fail "the package's dependencies lack libstdc++"
dpkg-deb --extract "$package" "$work/unpacked"
run_demo "$work/unpacked/usr"

echo "== install: passed"
