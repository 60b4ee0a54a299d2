#!/usr/bin/env bash
# Two parts (COMPARE_PARTS, default "single batch"):
#
# single: times `pnmkit convert` against Netpbm's pnmtopnm and cp on the same
# files: every form passed through (same form in and out) and the six binary
# <-> ASCII crossings. The three tools of a case run back to back in each
# round, and the rounds interleave the cases, so machine noise hits all of
# them alike. Prints medians and ratios, then the peak RSS of each tool (GNU
# time -v).
#
# batch: 64 files of mixed forms, a few MB each, each converted in its own
# form by one `pnmkit convert --jobs N --out-dir` process, beside `xargs -P N`
# of one pnmkit process per file, of pnmtopnm per file, and of cp (the cost of
# moving the bytes alone), for N = 1, 2, 4, ... and the cores of the machine.
# Prints each time and its speed-up over N = 1.
#
# peers: bench/pnmfilter_bench_peers, the module in-process beside
# stb_image, OpenCV, Netpbm's library and Pillow, and beside memcpy, read()
# and write(), every form at 512² and at its benchmark size (see
# bench/README.md). Installs the peers' packages first.
#
# Environment:
#   PNMFILTER_BUILD        build directory (default build-bench; configured as Release if new)
#   PNMFILTER_BENCH_DIR    directory for images and outputs (default: a new directory in /dev/shm)
#   PNMFILTER_BENCH_SCALE  divide every image side by this (default 1: full size)
#   COMPARE_ROUNDS         rounds (default 5); COMPARE_RUNS runs per tool and round (default 2)
#   COMPARE_CASES          space-separated subset of the case names below (default: all)
#   COMPARE_PARTS          any of "single", "batch", "peers" (default: all three)
#   PEERS_ROUNDS, PEERS_FORMS, PEERS_SIZES   for the peers part (bench/peers_bench.cpp)
#   BATCH_SCALE            divide the batch images' sides by this (default 5: files of 1 to 8 MB)
#   BATCH_RUNS             runs of each batch command (default 3)
#   BATCH_JOBS             job counts (default: 1 2 4 ... and nproc)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
build=${PNMFILTER_BUILD:-$root/build-bench}
rounds=${COMPARE_ROUNDS:-5}
runs=${COMPARE_RUNS:-2}
export DEBIAN_FRONTEND=noninteractive

as_root() { if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi; }

# hyperfine, Netpbm and GNU time are what this script measures with; jq reads
# hyperfine's results; cmake and g++ build pnmkit and the image generator;
# the peers part links stb_image, OpenCV and Netpbm's library and runs Pillow.
packages=(hyperfine netpbm time jq cmake g++ libstb-dev libopencv-dev libnetpbm-dev python3-pil)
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
# Configured again, so that peers installed since the first configure are found.
cmake "$build" >/dev/null
cmake --build "$build" -j "$(nproc)" --target pnmkit pnmfilter pnmfilter_bench_generate pnmfilter_bench_peers >/dev/null
pnmkit=$build/pnmkit

# By default the files live in memory (/dev/shm where there is one): pnmkit
# makes its save durable (fsync before the rename), and on a disk that flush
# would be timed instead of the tools. PNMFILTER_BENCH_DIR=/some/disk/directory
# measures on a disk.
work=${PNMFILTER_BENCH_DIR:-}
if [ -z "$work" ]; then
  parent=/dev/shm
  [ -d "$parent" ] && [ -w "$parent" ] || parent=${TMPDIR:-/tmp}
  work=$(mktemp -d "$parent/pnmfilter-compare-XXXXXX")
  trap 'rm -rf "$work"' EXIT
fi
mkdir -p "$work/in" "$work/out" "$work/json"
parts=${COMPARE_PARTS:-single batch peers}
part() { [[ " $parts " == *" $1 "* ]]; }

if part single; then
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
fi

if part batch; then
  batch=$work/batch
  rm -rf "$batch"
  mkdir -p "$batch/forms" "$batch/in" "$batch/json"
  echo
  echo "== batch: 64 files from the benchmark images at scale ${BATCH_SCALE:-5}"
  PNMFILTER_BENCH_SCALE=${BATCH_SCALE:-5} "$build/bench/pnmfilter_bench_generate" "$batch/forms" >/dev/null
  forms=(p1.pbm p2.pgm p3.ppm p4.pbm p5.pgm p6.ppm)
  for i in $(seq 0 63); do
    form=${forms[i % 6]}
    cp "$batch/forms/$form" "$batch/in/$(printf '%02d' "$i")-$form"
  done
  in_bytes=$(du -cb "$batch"/in/* | tail -1 | cut -f1)
  echo "   $(ls "$batch/in" | wc -l) files, $((in_bytes / 1000000)) MB"

  cores=$(nproc)
  if [ -n "${BATCH_JOBS:-}" ]; then
    read -r -a job_counts <<<"$BATCH_JOBS"
  else
    job_counts=()
    for ((n = 1; n < cores; n *= 2)); do job_counts+=("$n"); done
    job_counts+=("$cores")
  fi

  # Each tool keeps every file in its own form (pnmtopnm -plain for the ASCII ones).
  mkdir -p "$batch/out-pnmkit" "$batch/out-xargs-pnmkit" "$batch/out-pnmtopnm" "$batch/out-cp"
  list="printf '%s\\0' '$batch'/in/*"
  pnmtopnm_one='case $1 in *-p[123].*) p=-plain ;; *) p= ;; esac; exec pnmtopnm $p "$1" > "$2/${1##*/}"'
  batch_commands() {
    local n=$1
    echo "pnmkit|'$pnmkit' convert --jobs $n --out-dir '$batch/out-pnmkit' '$batch'/in/* >/dev/null"
    echo "xargs-pnmkit|$list | xargs -0 -P $n -n 1 '$pnmkit' convert --jobs 1 --out-dir '$batch/out-xargs-pnmkit' >/dev/null"
    echo "xargs-pnmtopnm|$list | xargs -0 -P $n -I{} sh -c '$pnmtopnm_one' sh {} '$batch/out-pnmtopnm'"
    echo "xargs-cp|$list | xargs -0 -P $n -n 4 cp -t '$batch/out-cp'"
  }

  echo "== batch: checking that the batch writes what pnmtopnm writes"
  while IFS='|' read -r _ cmd; do sh -c "$cmd"; done < <(batch_commands 2)
  for file in "$batch"/in/*; do
    name=${file##*/}
    if ! cmp -s <(pnmtopnm "$batch/out-pnmkit/$name") <(pnmtopnm "$batch/out-pnmtopnm/$name"); then
      echo "batch: $name: pnmkit and pnmtopnm disagree on the pixels" >&2
      exit 1
    fi
  done

  echo "== batch: timing ${BATCH_RUNS:-3} runs of each command for --jobs / -P ${job_counts[*]}"
  for n in "${job_counts[@]}"; do
    args=()
    while IFS='|' read -r tool cmd; do args+=(-n "$tool|$n" "$cmd"); done < <(batch_commands "$n")
    hyperfine --style none --warmup 1 --runs "${BATCH_RUNS:-3}" "${args[@]}" \
      --export-json "$batch/json/$n.json" >/dev/null
    echo "   -P $n done"
  done

  batch_medians=$(jq -rs '[.[].results[]] | .[] | "\(.command | split("|") | join(" ")) \(.median)"' \
    "$batch"/json/*.json)
  batch_median() { awk -v t="$1" -v n="$2" '$1 == t && $2 == n { print $3 }' <<<"$batch_medians"; }

  echo
  echo "Batch of 64 files ($((in_bytes / 1000000)) MB), median seconds and speed-up over 1 job; MB/s of input"
  echo "for the pnmkit batch. $cores cores; the machine may be shared, so compare within this run."
  printf '%5s %22s %22s %22s %22s\n' jobs "pnmkit --jobs N" "xargs -P N pnmkit" "xargs -P N pnmtopnm" "xargs -P N cp"
  for n in "${job_counts[@]}"; do
    line=$(printf '%5s' "$n")
    for tool in pnmkit xargs-pnmkit xargs-pnmtopnm xargs-cp; do
      line+=$(awk -v t="$(batch_median "$tool" "$n")" -v one="$(batch_median "$tool" 1)" -v n="$n" \
        'BEGIN { printf " %8.3f s %5.2fx %4.2f", t, one / t, one / t / n }')
    done
    echo "$line"
  done
  echo "(each cell: time, speed-up, speed-up / N)"
  for n in "${job_counts[@]}"; do
    awk -v bytes="$in_bytes" -v n="$n" -v t="$(batch_median pnmkit "$n")" \
      'BEGIN { printf "pnmkit --jobs %s: %.0f MB/s\n", n, bytes / t / 1e6 }'
  done
fi

if part peers; then
  echo
  echo "== in-process peers (bench/pnmfilter_bench_peers)"
  PNMFILTER_BENCH_DIR="$work/peers" "$build/bench/pnmfilter_bench_peers"
fi
