#!/usr/bin/env bash
# Fuzzing with libFuzzer (clang), in its own build folder build/fuzz.
#
#   scripts/fuzz.sh --list              the target names, one a line
#   scripts/fuzz.sh TARGET [SECONDS]    a campaign (default 1800 s): inputs
#                                       that reach new code are merged into
#                                       the target's corpus in
#                                       tests/fuzz/corpus/TARGET
#   scripts/fuzz.sh --check [SECONDS]   every target briefly (default 30 s
#                                       each) on its corpus, which stays as
#                                       it is; scripts/test.sh runs this
#
# A campaign keeps everything it learnt in build/fuzz/work/TARGET, where the
# next campaign goes on from; the repository corpus only gains the smallest
# inputs that cover new edges, so that it stays small.
#
# Exits non-zero on a finding: the input that shows it is kept in
# build/fuzz/findings/TARGET/ (run the target on it to see the fault again:
# build/fuzz/tests/fuzz/fuzz_TARGET FILE).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build/fuzz"
fuzzdir="$root/tests/fuzz"

targets() { sed -n 's/^kt_add_fuzzer(\([a-z0-9_]*\) .*/\1/p' "$fuzzdir/CMakeLists.txt"; }

usage() {
  echo "usage: $0 --list | TARGET [SECONDS] | --check [SECONDS]" >&2
  exit 2
}

# build TARGETS...: configures build/fuzz once and builds the programs.
build() {
  "$root/scripts/install-deps.sh" fuzz
  if [ ! -f "$build/CMakeCache.txt" ]; then
    local launcher=()
    command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
    cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKT_FUZZ=ON -DKT_BUILD_TESTS=OFF \
      -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 "${launcher[@]}" >/dev/null
  fi
  cmake --build "$build" -j "$(nproc)" --target "$@"
}

# run TARGET SECONDS OUTPUT-CORPUS: one libFuzzer run; new inputs go to
# OUTPUT-CORPUS, the target's corpus is only read.
run() {
  local target=$1 seconds=$2 output=$3
  local options=(-max_total_time="$seconds" -rss_limit_mb=2048 -timeout=25 -print_final_stats=1
                 -artifact_prefix="$build/findings/$target/")
  [ -f "$fuzzdir/dict/$target.dict" ] && options+=(-dict="$fuzzdir/dict/$target.dict")
  mkdir -p "$build/findings/$target" "$fuzzdir/corpus/$target"
  # The archive targets extract into a sandbox below TMPDIR: memory is faster.
  local tmp
  tmp=$(mktemp -d "$( [ -w /dev/shm ] && echo /dev/shm || echo "${TMPDIR:-/tmp}")/kt-fuzz-XXXXXX")
  local status=0
  TMPDIR="$tmp" "$build/tests/fuzz/fuzz_$target" "${options[@]}" "$output" "$fuzzdir/corpus/$target" || status=$?
  rm -rf "$tmp"
  return $status
}

case "${1:-}" in
  --list)
    targets
    ;;
  --check)
    seconds=${2:-30}
    mapfile -t all < <(targets)
    build fuzzers
    mkdir -p "$build/logs"
    # Per run, so that two checks sharing the build folder cannot clear each
    # other's failures.
    failed="$build/failed-targets.$$"
    : >"$failed"
    # As many targets at a time as there are processors.
    check_one() {
      local target=$1 scratch
      scratch=$(mktemp -d)
      if run "$target" "$seconds" "$scratch" >"$build/logs/$target.log" 2>&1; then
        echo "fuzz $target: ok ($(grep -o 'stat::number_of_executed_units: [0-9]*' "$build/logs/$target.log" |
          grep -o '[0-9]*$') runs, $(grep -o 'cov: [0-9]*' "$build/logs/$target.log" | tail -1))"
      else
        echo "fuzz $target: FAILED (log: $build/logs/$target.log)"
        grep -E 'ERROR:|SUMMARY:|Test unit written' "$build/logs/$target.log" | head -5 | sed 's/^/    /'
        echo "$target" >>"$failed"
      fi
      rm -rf "$scratch"
    }
    for target in "${all[@]}"; do
      while [ "$(jobs -rp | wc -l)" -ge "$(nproc)" ]; do wait -n || true; done
      check_one "$target" &
    done
    wait
    status=0
    [ ! -s "$failed" ] || status=1
    rm -f "$failed"
    exit $status
    ;;
  ""|-*)
    usage
    ;;
  *)
    target=$1
    seconds=${2:-1800}
    targets | grep -qx "$target" || { echo "$0: no target $target (see --list)" >&2; exit 2; }
    build "fuzz_$target"
    work="$build/work/$target"
    mkdir -p "$work"
    status=0
    run "$target" "$seconds" "$work" || status=$?
    # Whatever the run found (a finding included), what it learnt is kept.
    "$build/tests/fuzz/fuzz_$target" -merge=1 -use_counters=0 -rss_limit_mb=2048 -timeout=25 \
      "$fuzzdir/corpus/$target" "$work" 2>&1 | grep -E 'MERGE-OUTER: [0-9]+ new files' || true
    if [ $status -ne 0 ]; then
      echo "$0: $target found a fault; the input is in $build/findings/$target/" >&2
    fi
    exit $status
    ;;
esac
