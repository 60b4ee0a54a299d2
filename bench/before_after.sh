#!/bin/bash
# `cp` beside two builds of pnmkit (e.g. main's and a branch's), in one
# interleaved hyperfine run per file: prints a Markdown row per file with the
# medians in ms and each pnmkit's time over cp's. Files made by
# pnmfilter_bench_generate into DIR (default /dev/shm/pnmfilter-before-after).
#
#   bench/before_after.sh OLD_PNMKIT NEW_PNMKIT [GENERATOR]
# BEFORE_AFTER_RUNS (15) runs of each command, BEFORE_AFTER_FILES the files.
set -euo pipefail
old=$1 new=$2 generator=${3:-}
dir=${BEFORE_AFTER_DIR:-/dev/shm/pnmfilter-before-after}
runs=${BEFORE_AFTER_RUNS:-15}
files=${BEFORE_AFTER_FILES:-"p6-cross.ppm p5-cross.pgm p4.pbm p3.ppm p2.pgm p1.pbm"}
mkdir -p "$dir"
if [ -n "$generator" ]; then "$generator" "$dir" >/dev/null; fi
echo "| file | cp ms | old ms | old ÷ cp | new ms | new ÷ cp |"
echo "|---|---|---|---|---|---|"
for file in $files; do
  ext=${file##*.}
  hyperfine -N -w 3 -r "$runs" --export-json "$dir/times.json" \
    "cp $dir/$file $dir/out-cp.$ext" "$old convert $dir/$file $dir/out-old.$ext" \
    "$new convert $dir/$file $dir/out-new.$ext" >/dev/null 2>&1
  python3 - "$dir/times.json" "$file" <<'PY'
import json, sys
cp, old, new = (r["median"] for r in json.load(open(sys.argv[1]))["results"])
print(f"| {sys.argv[2]} | {cp*1e3:.1f} | {old*1e3:.1f} | {old/cp:.2f} | {new*1e3:.1f} | {new/cp:.2f} |")
PY
done
rm -f "$dir"/out-* "$dir/times.json"
