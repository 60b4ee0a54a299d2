#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Checks what a packager and a user of the installed tree get.
#  1. A build without the tests; a missing GoogleTest is a clear message
#     when the tests are asked for.
#  2. A staging prefix: installs there, runs the installed pnmkit demo there
#     and again after moving the tree, and builds the consumer programs
#     (tests/consumer: invert through libpnmhost, kernel_host over the
#     plug-in) against the moved tree with find_package and with
#     pkg-config, and with the project as a subdirectory, running each on
#     real files.
#  3. The Debian packages, built as a package build builds (prefix /usr,
#     Debian's hardening flags): lintian -I -E --pedantic on each, failing
#     on any error or warning; then installed on this machine (apt-get),
#     the installed pnmkit demo run, the consumer built against the
#     installed -dev package (find_package and pkg-config) and run, and the
#     packages purged again.
# Installs what is missing on a fresh Debian machine. Exits non-zero on any
# failure.
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$(pwd)
jobs=${JOBS:-$(nproc)}

. "$root/scripts/packages.sh"
ensure_packages cmake make g++ dpkg-dev file pkgconf libcli11-dev nlohmann-json3-dev help2man lintian

build="$root/build/ci/install"
package_build="$root/build/ci/package"
work=$(mktemp -d "${TMPDIR:-/tmp}/pnmfilter-install.XXXXXX")
packages=()
installed=0
cleanup() {
  if [ "$installed" = 1 ]; then
    echo "== install: purging the packages"
    as_root apt-get purge -y -qq "${packages[@]}" >/dev/null 2>&1 || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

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
libdir=$(sed -n 's/^CMAKE_INSTALL_LIBDIR:PATH=//p' "$build/CMakeCache.txt")
expected=(bin/pnmkit "$libdir/pnmfilter/pnmfilter.so" "$libdir/libpnmhost.so.1" "$libdir/libpnmhost.a"
  include/pnmfilter/kernel.h include/pnmhost/pnmhost.h share/man/man1/pnmkit.1.gz
  "$libdir/cmake/pnmfilter/pnmfilterConfig.cmake" "$libdir/cmake/pnmfilter/pnmfilterConfigVersion.cmake"
  "$libdir/cmake/pnmfilter/pnmfilterTargets.cmake" "$libdir/pkgconfig/pnmfilter.pc" "$libdir/pkgconfig/pnmhost.pc")
for file in "${expected[@]}"; do
  [ -f "$stage/$file" ] || fail "$file was not installed"
done
[ -L "$stage/$libdir/libpnmhost.so" ] || fail "$libdir/libpnmhost.so is not a link"
(cd "$stage" && find . \( -type f -o -type l \) | sort)

# The installed pnmkit finds its library and module from wherever the tree lies.
run_demo() {
  local pnmkit=$1
  (cd "$work" && env -u PNMKIT_FILTER "$pnmkit" --version)
  (cd "$work" && env -u PNMKIT_FILTER "$pnmkit" demo --out "$work/demo") >"$work/demo.log" ||
    { cat "$work/demo.log"; fail "the demo of $pnmkit failed"; }
}
echo "== install: the installed pnmkit demo"
run_demo "$stage/bin/pnmkit"
echo "== install: the same after moving the tree"
moved="$work/moved/prefix"
mkdir -p "$(dirname "$moved")"
mv "$stage" "$moved"
rm -rf "$work/demo"
run_demo "$moved/bin/pnmkit"
tail -n 8 "$work/demo.log"
# The demo's six files are the real files the consumers run on.
inputs=("$work"/demo/*.p?m)
[ ${#inputs[@]} -ge 6 ] || fail "the demo left ${#inputs[@]} files in $work/demo"

# The consumer programs of one build: kernel_host, and invert on each real
# file twice, which must give the file's bytes back; pnmkit checks each
# inverted file.
run_consumers() {
  local what=$1 invert=$2 kernel_host=$3 pnmkit=$4
  echo "== install: the consumer with $what"
  "$kernel_host"
  local input out
  for input in "${inputs[@]}"; do
    out="$work/inverted/$(basename "$input")"
    mkdir -p "$work/inverted" "$work/back"
    "$invert" "$input" "$out"
    "$pnmkit" check "$out" >/dev/null || fail "$what: pnmkit check refuses $out"
    "$invert" "$out" "$work/back/$(basename "$input")" >/dev/null
    cmp "$input" "$work/back/$(basename "$input")" || fail "$what: $input inverted twice is another file"
  done
  rm -rf "$work/inverted" "$work/back"
}
# invert linked with libpnmhost.a, which finds no library beside it to find
# the module by: named.
run_static() {
  local invert_static=$1 module=$2
  echo "== install: invert linked statically"
  PNMKIT_FILTER="$module" "$invert_static" "${inputs[0]}" "$work/static.pnm"
  ! ldd "$invert_static" | grep -q libpnmhost || fail "$invert_static links libpnmhost.so"
}

cmake -S "$root/tests/consumer" -B "$work/consumer" -DCMAKE_PREFIX_PATH="$moved" >/dev/null
cmake --build "$work/consumer" -j "$jobs" >/dev/null
run_consumers "find_package(pnmfilter)" "$work/consumer/invert" "$work/consumer/kernel_host" "$moved/bin/pnmkit"
run_static "$work/consumer/invert_static" "$moved/$libdir/pnmfilter/pnmfilter.so"

# pkg-config: the flags of pnmhost (which requires pnmfilter) and the
# module's path; the library is found at run time through the path given.
build_with_pkg_config() {
  local out=$1
  local module libdir
  module=$(pkg-config --variable=module pnmfilter)
  [ -f "$module" ] || fail "pkg-config names the module $module, which does not exist"
  libdir=$(pkg-config --variable=libdir pnmhost)
  mkdir -p "$out"
  # shellcheck disable=SC2046
  g++ -std=c++20 -Wall -Wextra -Werror $(pkg-config --cflags pnmhost) "$root/tests/consumer/invert.cpp" \
    -o "$out/invert" $(pkg-config --libs pnmhost) "-Wl,-rpath,$libdir"
  # shellcheck disable=SC2046
  g++ -std=c++20 -Wall -Wextra -Werror $(pkg-config --cflags pnmfilter) -DPNMFILTER_MODULE="\"$module\"" \
    "$root/tests/consumer/kernel_host.cpp" -o "$out/kernel_host" -ldl '-Wl,--export-dynamic-symbol=krn*'
}
(export PKG_CONFIG_PATH="$moved/$libdir/pkgconfig"; build_with_pkg_config "$work/consumer-pc")
run_consumers "pkg-config pnmhost" "$work/consumer-pc/invert" "$work/consumer-pc/kernel_host" "$moved/bin/pnmkit"

cmake -S "$root/tests/consumer" -B "$work/subdirectory" -DPNMFILTER_SOURCE_DIR="$root" -DBUILD_TESTING=OFF \
  >/dev/null
cmake --build "$work/subdirectory" -j "$jobs" >/dev/null
# In a build tree the library has no installed module beside it: named.
(
  export PNMKIT_FILTER="$work/subdirectory/pnmfilter/pnmfilter.so"
  run_consumers "the project as a subdirectory" \
    "$work/subdirectory/invert" "$work/subdirectory/kernel_host" "$work/subdirectory/pnmfilter/pnmkit"
)

echo "== install: the Debian packages"
# As a package build: build type None, the flags of dpkg-buildflags with
# every hardening feature (-z now among them), prefix /usr for the
# multiarch library directory.
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
cppflags=$(dpkg-buildflags --get CPPFLAGS)
ldflags=$(dpkg-buildflags --get LDFLAGS)
rm -f "$package_build"/*.deb
cmake -S "$root" -B "$package_build" -DCMAKE_BUILD_TYPE=None -DBUILD_TESTING=OFF -DPNMFILTER_WERROR=ON \
  -DCMAKE_INSTALL_PREFIX=/usr \
  -DCMAKE_C_FLAGS="$(dpkg-buildflags --get CFLAGS) $cppflags" \
  -DCMAKE_CXX_FLAGS="$(dpkg-buildflags --get CXXFLAGS) $cppflags" \
  -DCMAKE_EXE_LINKER_FLAGS="$ldflags" -DCMAKE_SHARED_LINKER_FLAGS="$ldflags" \
  -DCMAKE_MODULE_LINKER_FLAGS="$ldflags" >/dev/null
cmake --build "$package_build" -j "$jobs"
(cd "$package_build" && cpack -G DEB >"$work/cpack.log" 2>&1) || { cat "$work/cpack.log"; fail "cpack failed"; }
debs=("$package_build"/*.deb)
[ ${#debs[@]} -ge 3 ] || fail "cpack made ${#debs[@]} packages"
for deb in "${debs[@]}"; do packages+=("$(dpkg-deb --field "$deb" Package)"); done
for deb in "${debs[@]}"; do
  echo "-- $(basename "$deb")"
  dpkg-deb --field "$deb" Package Version Architecture Section Depends Recommends
  dpkg-deb --contents "$deb" | awk '{print "   " $6 ($7 ? " " $7 " " $8 : "")}'
done

# Files that each package must hold, and must not: debug information.
package_of() { find "$package_build" -maxdepth 1 -name "$1_*.deb" | head -n 1; }
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$package_build/CMakeCache.txt")
declare -A must_hold=(
  [pnmfilter]="usr/bin/pnmkit usr/lib/$multiarch/pnmfilter/pnmfilter.so usr/share/man/man1/pnmkit.1.gz"
  [libpnmhost1]="usr/lib/$multiarch/libpnmhost.so.${version%%.*} usr/lib/$multiarch/libpnmhost.so.$version"
  [libpnmhost-dev]="usr/include/pnmhost/pnmhost.h usr/include/pnmfilter/kernel.h usr/lib/$multiarch/libpnmhost.so
    usr/lib/$multiarch/libpnmhost.a usr/lib/$multiarch/cmake/pnmfilter/pnmfilterConfig.cmake
    usr/lib/$multiarch/pkgconfig/pnmhost.pc usr/lib/$multiarch/pkgconfig/pnmfilter.pc
    usr/share/doc/libpnmhost-dev/examples/invert.cpp"
)
for name in "${!must_hold[@]}"; do
  deb=$(package_of "$name")
  [ -n "$deb" ] || fail "cpack made no package $name"
  listing=$(dpkg-deb --contents "$deb")
  for file in ${must_hold[$name]} usr/share/doc/$name/copyright usr/share/doc/$name/changelog.Debian.gz; do
    grep -q " \./$file\( ->.*\)\?\$" <<<"$listing" || fail "$name lacks /$file"
  done
done
dpkg-deb --field "$(package_of pnmfilter)" Depends | grep -q "libpnmhost1 (= " || fail "pnmfilter does not depend on libpnmhost1"
dpkg-deb --field "$(package_of libpnmhost1)" Depends | grep -q libstdc++ || fail "libpnmhost1's dependencies lack libstdc++"
dpkg-deb --field "$(package_of libpnmhost-dev)" Depends | grep -q "libpnmhost1 (= " ||
  fail "libpnmhost-dev does not depend on libpnmhost1 of its version"
dpkg-deb --ctrl-tarfile "$(package_of libpnmhost1)" | tar -t | grep -q 'triggers$' || fail "libpnmhost1 has no triggers file"
# Every binary of every package: no debug information; programs and
# shared objects bound at load time (-z now) with read-only relocations.
for deb in "${debs[@]}"; do dpkg-deb --extract "$deb" "$work/unpacked"; done
while IFS= read -r -d '' binary; do
  kind=$(file -b "$binary")
  case "$kind" in
    ELF*) ;;
    *"ar archive"*) ;;
    *) continue ;;
  esac
  readelf -S "$binary" | grep -q '\.debug_' && fail "${binary#"$work/unpacked"} keeps debug sections"
  if [[ $kind == ELF* ]]; then
    readelf -d "$binary" | grep -q 'BIND_NOW' || fail "${binary#"$work/unpacked"} is not linked with -z now"
    readelf -l "$binary" | grep -q 'GNU_RELRO' || fail "${binary#"$work/unpacked"} is not linked with -z relro"
  fi
done < <(find "$work/unpacked" -type f -print0)

echo "== install: lintian"
# Every tag is shown; an error or a warning fails (overrides, each with the
# reason, are in cmake/debian/lintian-overrides).
lintian -I -E --pedantic --fail-on error,warning "${debs[@]}" 2>&1 | { grep -v 'running with root privileges' || true; } ||
  fail "lintian reports errors or warnings"

echo "== install: the packages on this machine"
as_root apt-get install -y -qq "${debs[@]}" >"$work/apt.log" 2>&1 || { cat "$work/apt.log"; fail "apt-get install failed"; }
installed=1
# The cache read whole first: grep -q would end the pipe early, and under
# pipefail ldconfig's SIGPIPE would fail the check.
known_libraries=$(ldconfig -p)
grep -q "libpnmhost.so.1 " <<<"$known_libraries" || fail "ldconfig does not know libpnmhost.so.1 after the install"
rm -rf "$work/demo"
run_demo /usr/bin/pnmkit
tail -n 3 "$work/demo.log"
inputs=("$work"/demo/*.p?m)
man -w pnmkit >/dev/null 2>&1 || [ ! -x /usr/bin/man ] || fail "man does not find pnmkit's page"

cmake -S /usr/share/doc/libpnmhost-dev/examples -B "$work/consumer-installed" >/dev/null
cmake --build "$work/consumer-installed" -j "$jobs" >/dev/null
run_consumers "the installed package and find_package" "$work/consumer-installed/invert" \
  "$work/consumer-installed/kernel_host" /usr/bin/pnmkit
run_static "$work/consumer-installed/invert_static" "/usr/lib/$multiarch/pnmfilter/pnmfilter.so"
(unset PKG_CONFIG_PATH; build_with_pkg_config "$work/consumer-installed-pc")
run_consumers "the installed package and pkg-config" "$work/consumer-installed-pc/invert" \
  "$work/consumer-installed-pc/kernel_host" /usr/bin/pnmkit
[ -z "$(pkg-config --cflags pnmhost)" ] || fail "pkg-config --cflags pnmhost gives $(pkg-config --cflags pnmhost) under /usr"

echo "== install: purging the packages"
as_root apt-get purge -y -qq "${packages[@]}" >"$work/apt.log" 2>&1 || { cat "$work/apt.log"; fail "apt-get purge failed"; }
installed=0
[ ! -e /usr/bin/pnmkit ] || fail "/usr/bin/pnmkit is left after the purge"
known_libraries=$(ldconfig -p)
if grep -q "libpnmhost.so.1 " <<<"$known_libraries"; then fail "ldconfig still knows libpnmhost.so.1 after the purge"; fi

echo "== install: passed"
