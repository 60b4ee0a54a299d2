#!/usr/bin/env bash
# Times `pnmkit convert` against Netpbm's pnmtopnm and cp on the same files:
# every form passed through (same form in and out) and the six binary <-> ASCII
# crossings. The three tools of a case run back to back in each round, and the
# rounds interleave the cases, so machine noise hits all of them alike. Prints
# medians and ratios, then the peak RSS of each tool (GNU time -v).
#
# Environment:
#   PNMFILTER_BUILD        build folder (default build-bench; configured as Release if new)
#   PNMFILTER_BENCH_DIR    folder for images and outputs (default: a new folder in /dev/shm)
#   PNMFILTER_BENCH_SCALE  divide every image side by this (default 1: full size)
#   COMPARE_ROUNDS         rounds (default 5); COMPARE_RUNS runs per tool and round (default 2)
#   COMPARE_CASES          space-separated subset of the case names below (default: all)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
build=${PNMFILTER_BUILD:-$root/build-bench}
rounds=${COMPARE_ROUNDS:-5}
runs=${COMPARE_RUNS:-2}
export DEBIAN_FRONTEND=noninteractive

as_root() { if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi; }

# hyperfine, Netpbm and GNU time are what this script measures with; jq reads
# hyperfine's results; cmake and g++ build pnmkit and the image generator.
packages=(hyperfine netpbm time jq cmake g++)
missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || missing+=("$package")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "== installing ${missing[*]}"
  as_root apt-get update -qq
  as_root apt-get install -y -qq "${missing[@]}" >/dev/null
fi

echo "== building pnmkit and the image generator in $build"
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DPNMFILTER_BENCH=ON >/dev/null
fi
cmake --build "$build" -j "$(nproc)" --target pnmkit pnmfilter pnmfilter_bench_generate >/dev/null
pnmkit=$build/pnmkit

# By default the files live in memory (/dev/shm where there is one): pnmkit
# makes its save durable (fsync before the rename), and on a disk that flush
# would be timed instead of the tools. PNMFILTER_BENCH_DIR=/some/disk/folder
# measures on a disk.
work=${PNMFILTER_BENCH_DIR:-}
if [ -z "$work" ]; then
  parent=/dev/shm
  [ -d "$parent" ] && [ -w "$parent" ] || parent=${TMPDIR:-/tmp}
  work=$(mktemp -d "$parent/pnmfilter-compare-XXXXXX")
  trap 'rm -rf "$work"' EXIT
fi
mkdir -p "$work/in" "$work/out" "$work/json"
echo "== images in $work/in (scale ${PNMFILTER_BENCH_SCALE:-1}; $(df --output=fstype "$work" | tail -1))"
"$build/bench/pnmfilter_bench_generate" "$work/in"

# name | input | target form | pnmtopnm option
all_cases=(
  "P6|p6.ppm|p6|" "P5|p5.pgm|p5|" "P4|p4.pbm|p4|"
  "P3|p3.ppm|p3|-plain" "P2|p2.pgm|p2|-plain" "P1|p1.pbm|p1|-plain"
  "P6>P3|p6-cross.ppm|p3|-plain" "P3>P6|p3.ppm|p6|"
  "P5>P2|p5-cross.pgm|p2|-plain" "P2>P5|p2.pgm|p5|"
  "P4>P1|p4-cross.pbm|p1|-plain" "P1>P4|p1.pbm|p4|"
)
cases=()
for entry in "${all_cases[@]}"; do
  name=${entry%%|*}
  if [ -z "${COMPARE_CASES:-}" ] || [[ " $COMPARE_CASES " == *" $name "* ]]; then cases+=("$entry"); fi
done

extension() { case $1 in p1|p4) echo pbm ;; p2|p5) echo pgm ;; *) echo ppm ;; esac; }
slug() { echo "$1" | tr '>' '-'; }

# A case's commands, one a line: cp, pnmkit, pnmtopnm (which writes to its
# standard output), and the file that pnmtopnm's output goes to.
commands_of() {
  local name=$1 input=$2 form=$3 plain=$4
  local in="$work/in/$input" out="$work/out/$(slug "$name")" ext
  ext=$(extension "$form")
  echo "cp '$in' '$out.cp.$ext'"
  echo "'$pnmkit' convert --format $form '$in' '$out.pnmkit.$ext'"
  echo "pnmtopnm $plain '$in'"
  echo "$out.pnmtopnm.$ext"
}

# The three tools of a case as shell commands, for the checks and GNU time.
shell_commands_of() {
  local cmds
  mapfile -t cmds < <(commands_of "$@")
  printf '%s\n' "${cmds[0]}" "${cmds[1]}" "${cmds[2]} > '${cmds[3]}'"
}

echo "== checking that pnmkit and pnmtopnm write the same pixels"
for entry in "${cases[@]}"; do
  IFS='|' read -r name input form plain <<<"$entry"
  mapfile -t cmds < <(shell_commands_of "$name" "$input" "$form" "$plain")
  for cmd in "${cmds[@]}"; do sh -c "$cmd"; done
  out="$work/out/$(slug "$name")" ext=$(extension "$form")
  if ! cmp -s <(pnmtopnm "$out.pnmkit.$ext") <(pnmtopnm "$out.pnmtopnm.$ext"); then
    echo "$name: pnmkit and pnmtopnm disagree on the pixels" >&2
    exit 1
  fi
done

echo "== timing: $rounds rounds x $runs runs of each tool per case"
for round in $(seq 1 "$rounds"); do
  for entry in "${cases[@]}"; do
    IFS='|' read -r name input form plain <<<"$entry"
    mapfile -t cmds < <(commands_of "$name" "$input" "$form" "$plain")
    # No shell: each tool is timed alone; the standard output (pnmtopnm's only) goes to its file.
    hyperfine --shell=none --style none --runs "$runs" --output "${cmds[3]}" \
      -n "$name|cp" "${cmds[0]}" -n "$name|pnmkit" "${cmds[1]}" -n "$name|pnmtopnm" "${cmds[2]}" \
      --export-json "$work/json/$round-$(slug "$name").json" >/dev/null
  done
  echo "   round $round of $rounds done"
done

# Median of every tool and case over all rounds: lines "case tool seconds".
medians=$(jq -rs '
  [.[].results[]] | group_by(.command)[]
  | {command: .[0].command, times: ([.[].times[]] | sort)}
  | (.times | length) as $n
  | "\(.command | split("|") | join(" ")) \(if $n % 2 == 1 then .times[($n - 1) / 2]
      else (.times[$n / 2 - 1] + .times[$n / 2]) / 2 end)"' "$work"/json/*.json)

median_of() { awk -v c="$1" -v t="$2" '$1 == c && $2 == t { print $3 }' <<<"$medians"; }

echo
echo "Medians in milliseconds; ratios are times within this run (lower is faster)."
printf '%-7s %10s %10s %10s %10s %12s %12s\n' case cp pnmkit pnmtopnm pnmkit/cp pnmtopnm/cp pnmtopnm/pnmkit
for entry in "${cases[@]}"; do
  name=${entry%%|*}
  awk -v name="$name" -v cp="$(median_of "$name" cp)" -v kit="$(median_of "$name" pnmkit)" \
      -v net="$(median_of "$name" pnmtopnm)" 'BEGIN {
    printf "%-7s %10.1f %10.1f %10.1f %9.2fx %11.2fx %11.2fx\n",
      name, cp * 1000, kit * 1000, net * 1000, kit / cp, net / cp, net / kit }'
done

# Bytes of the bitmap that a load of the input makes: stride x height, rows padded to 32 bits.
bitmap_bytes() {
  local header width height bits
  header=$(pamfile "$1")
  width=$(awk '{ for (i = 1; i < NF; ++i) if ($(i + 1) == "by") print $i }' <<<"$header")
  height=$(awk '{ for (i = 1; i < NF; ++i) if ($i == "by") print $(i + 1) }' <<<"$header")
  case $header in *PBM*) bits=1 ;; *PGM*) bits=8 ;; *) bits=24 ;; esac
  echo $(( ((bits * width + 31) >> 3 & ~3) * height ))
}

peak_rss_kib() {
  /usr/bin/time -v sh -c "$1" 2>&1 >/dev/null | awk -F': ' '/Maximum resident set size/ { print $2 }'
}

echo
echo "Peak RSS (GNU time -v), MiB; the bitmap is what a load of the input holds."
printf '%-7s %10s %10s %10s %10s %16s\n' case bitmap cp pnmkit pnmtopnm pnmkit/bitmap
for entry in "${cases[@]}"; do
  IFS='|' read -r name input form plain <<<"$entry"
  mapfile -t cmds < <(shell_commands_of "$name" "$input" "$form" "$plain")
  awk -v name="$name" -v bitmap="$(bitmap_bytes "$work/in/$input")" \
      -v cp="$(peak_rss_kib "${cmds[0]}")" -v kit="$(peak_rss_kib "${cmds[1]}")" \
      -v net="$(peak_rss_kib "${cmds[2]}")" 'BEGIN {
    printf "%-7s %10.1f %10.1f %10.1f %10.1f %15.2fx\n", name, bitmap / 1048576,
      cp / 1024, kit / 1024, net / 1024, kit * 1024 / bitmap }'
done
