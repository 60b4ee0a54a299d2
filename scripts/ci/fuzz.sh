#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs each for a bounded time on a copy of its
# seed corpus and the regression inputs. Fails on any crash, leak, sanitizer
# report or broken rule, and then prints where the failing inputs are kept.
#
#   bash scripts/ci/fuzz.sh [seconds per target]   (default 60, or FUZZ_SECONDS)
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$(pwd)
seconds=${1:-${FUZZ_SECONDS:-60}}
targets=(info load save paths)

. "$root/scripts/packages.sh"
ensure_packages clang libclang-rt-14-dev cmake

echo "== fuzz: configure and build"
cmake -S "$root" -B "$root/build-fuzz" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DPNMFILTER_FUZZ=ON -DPNMFILTER_TESTS=OFF -DPNMFILTER_HOST=OFF >/dev/null
cmake --build "$root/build-fuzz" -j "$(( $(nproc) < 8 ? $(nproc) : 8 ))" \
  --target "${targets[@]/#/fuzz_}"

work=$(mktemp -d "${TMPDIR:-/tmp}/pnmfilter-fuzz.XXXXXX")
failed=()
for target in "${targets[@]}"; do
  corpus="$work/$target/corpus"
  artifacts="$work/$target/artifacts"
  mkdir -p "$corpus" "$artifacts"
  cp "$root/fuzz/corpus/$target/"* "$corpus/"
  find "$root/fuzz/regressions" -maxdepth 1 -type f ! -name '.*' -exec cp {} "$corpus/" \;
  echo "== fuzz: $target for ${seconds}s"
  if ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    "$root/build-fuzz/fuzz/fuzz_$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
      -dict="$root/fuzz/pnm.dict" -artifact_prefix="$artifacts/" -print_final_stats=1 \
      "$corpus" >"$work/$target/log" 2>&1; then
    grep -E '^(#[0-9]+[[:space:]]+DONE|stat::number_of_executed_units|stat::peak_rss_mb)' "$work/$target/log" || true
  else
    failed+=("$target")
    echo "!! fuzz: $target failed; the end of its log ($work/$target/log):"
    tail -n 60 "$work/$target/log"
  fi
done

if [ ${#failed[@]} -eq 0 ]; then
  rm -rf "$work"
  echo "== fuzz: all targets ran clean"
  exit 0
fi

echo "!! fuzz: failing targets: ${failed[*]}"
for target in "${failed[@]}"; do
  for artifact in "$work/$target/artifacts/"*; do
    [ -f "$artifact" ] || continue
    echo "!! $target input kept at $artifact:"
    od -A x -t x1z -v "$artifact" | head -n 64
  done
done
echo "!! put each failing input into fuzz/regressions/ so the ordinary tests replay it"
exit 1
