#!/usr/bin/env bash
# Runs pnmkit under valgrind's memcheck for every crossing of the six forms
# (P1 to P6, each to P1 to P6) at widths 1 to 17 and at two long widths (one
# beyond the decoders' block sizes, one beyond the stand-in kernel's file
# buffer), three rows each, in parallel. Any uninitialised byte that reaches
# a write, or any other memcheck error, fails the run; the log of each
# failing conversion is printed. Installs what is missing on a fresh Debian
# machine.
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$(pwd)
jobs=${JOBS:-$(nproc)}

. "$root/scripts/packages.sh"
ensure_packages cmake make g++ valgrind perl libcli11-dev nlohmann-json3-dev help2man

build="$root/build/ci/valgrind"
echo "== valgrind: build pnmkit and the module"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=OFF -DPNMFILTER_BENCH=OFF \
  -DPNMFILTER_WERROR=ON >/dev/null
cmake --build "$build" -j "$jobs" --target pnmkit pnmfilter
pnmkit="$build/pnmkit"

work=$(mktemp -d "${TMPDIR:-/tmp}/pnmfilter-valgrind.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/in" "$work/out" "$work/log"

# The inputs: a P6 of varied colours for each width (written here, without
# pnmkit), and from it each other form through pnmkit, outside valgrind.
widths=($(seq 1 17) 1021 6007)
height=3
for width in "${widths[@]}"; do
  perl -e 'my ($w, $h) = @ARGV; print "P6\n$w $h\n255\n";
           print pack("C*", map { ($_ * 37 + ($_ >> 5) * 11 + 7) % 256 } 0 .. $w * $h * 3 - 1)' \
    "$width" "$height" >"$work/in/w$width-p6.pnm"
  for form in p1 p2 p3 p4 p5; do
    "$pnmkit" convert --format "$form" "$work/in/w$width-p6.pnm" "$work/in/w$width-$form.pnm"
  done
done

# One conversion under memcheck: exit 1 on any memcheck error, the log kept.
convert_under_memcheck() {
  local input=$1 form=$2
  local name
  name="$(basename "$input" .pnm)-to-$form"
  valgrind --error-exitcode=1 --track-origins=yes --log-file="$work/log/$name.log" \
    "$pnmkit" convert --format "$form" "$input" "$work/out/$name.pnm" >>"$work/log/$name.log" 2>&1 ||
    { echo "$name" >>"$work/failed"; }
}
export -f convert_under_memcheck
export work pnmkit

count=0
for input in "$work/in/"*.pnm; do
  for form in p1 p2 p3 p4 p5 p6; do
    printf '%s %s\n' "$input" "$form"
    count=$((count + 1))
  done
done >"$work/list"
echo "== valgrind: $count conversions under memcheck, $jobs at a time"
xargs -P "$jobs" -L 1 bash -c 'convert_under_memcheck "$0" "$1"' <"$work/list"

if [ -s "$work/failed" ]; then
  sort "$work/failed" >"$work/failed.sorted"
  echo "!! valgrind: $(wc -l <"$work/failed.sorted") conversions failed:"
  tr '\n' ' ' <"$work/failed.sorted"
  echo
  for name in $(head -n 3 "$work/failed.sorted"); do
    echo "!! $name:"
    head -n 40 "$work/log/$name.log"
  done
  exit 1
fi
echo "== valgrind: all $count conversions ran clean"
