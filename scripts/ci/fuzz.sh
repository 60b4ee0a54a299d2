#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (AddressSanitizer and
# UndefinedBehaviorSanitizer, warnings as errors) and runs each for the same
# bounded time on a copy of its seed corpus and the regression inputs: info,
# load and save over the test kernel, and host, the host's whole path. Fails
# on any crash, leak, sanitizer report or broken rule, and then prints where
# the failing inputs are kept.
#
#   bash scripts/ci/fuzz.sh [seconds per target]   (default 60, or FUZZ_SECONDS)
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$(pwd)
seconds=${1:-${FUZZ_SECONDS:-60}}
targets=(info load save paths host)

. "$root/scripts/packages.sh"
ensure_packages clang cmake make libcli11-dev nlohmann-json3-dev help2man

# Whether clang++ links a fuzz target with both sanitizers.
links_fuzz_target() {
  local out
  out=$(mktemp -d)
  printf 'extern "C" int LLVMFuzzerTestOneInput(const unsigned char*, unsigned long) { return 0; }\n' >"$out/t.cpp"
  clang++ -fsanitize=fuzzer,address,undefined "$out/t.cpp" -o "$out/t" >/dev/null 2>&1
  local linked=$?
  rm -rf "$out"
  return $linked
}

# The fuzzer and sanitizer runtimes of whatever clang is installed: some
# releases ship them with the compiler, others in a package of their own
# named after the compiler's version (libclang-rt-N-dev).
if ! links_fuzz_target; then
  version=$(dpkg -S "$(readlink -f "$(command -v clang)")" 2>/dev/null | head -n 1 | sed -E 's/[:,].*//; s/^clang-//')
  [[ $version =~ ^[0-9]+$ ]] || version=$(clang --version | sed -nE '1s/.*clang version ([0-9]+).*/\1/p')
  as_root apt-get update -qq
  for candidate in "libclang-rt-$version-dev" "libclang-common-$version-dev"; do
    if apt-cache show "$candidate" >/dev/null 2>&1; then
      ensure_packages "$candidate"
      links_fuzz_target && break
    fi
  done
  if ! links_fuzz_target; then
    echo "fuzz: clang $version cannot link a fuzz target: no package with its libFuzzer runtime was found" >&2
    exit 1
  fi
fi

echo "== fuzz: configure and build"
cmake -S "$root" -B "$root/build/ci/fuzz" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DPNMFILTER_FUZZ=ON -DBUILD_TESTING=OFF -DPNMFILTER_WERROR=ON >/dev/null
cmake --build "$root/build/ci/fuzz" -j "$(( $(nproc) < 8 ? $(nproc) : 8 ))" \
  --target "${targets[@]/#/fuzz_}"

work=$(mktemp -d "${TMPDIR:-/tmp}/pnmfilter-fuzz.XXXXXX")
failed=()
for target in "${targets[@]}"; do
  corpus="$work/$target/corpus"
  artifacts="$work/$target/artifacts"
  mkdir -p "$corpus" "$artifacts"
  cp "$root/fuzz/corpus/$target/"* "$corpus/"
  # The module's targets share the inputs in fuzz/regressions/; the host's are in its host/.
  regressions="$root/fuzz/regressions"
  [ "$target" = host ] && regressions="$regressions/host"
  if [ -d "$regressions" ]; then
    find "$regressions" -maxdepth 1 -type f ! -name '.*' -exec cp {} "$corpus/" \;
  fi
  echo "== fuzz: $target for ${seconds}s"
  if ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    "$root/build/ci/fuzz/fuzz/fuzz_$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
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
echo "!! put each failing input into fuzz/regressions/ (fuzz/regressions/host/ for the host target)"
echo "!! so that the ordinary tests replay it"
exit 1
