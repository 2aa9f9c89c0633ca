#!/usr/bin/env bash
# Installs what is missing, builds a release and a sanitizer build, and runs
# every test in both; then a ThreadSanitizer build of the test programs whose
# tests use several threads (message loop, sockets, HTTP client, extraction
# on worker threads); last, every fuzz target briefly on its corpus
# (KT_FUZZ_SECONDS each, default 30), so that an input known to crash fails
# here. Exits non-zero on any failure.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh" test

jobs=$(nproc)
status=0
failed=()

# build_and_test NAME "TARGETS" CMAKE-ARGS...: TARGETS empty builds everything;
# only the test programs that were built are run.
build_and_test() {
  local name=$1 targets=$2; shift 2
  local dir="$root/build/$name"
  echo "== $name build"
  cmake -S "$root" -B "$dir" -G Ninja -DKT_BUILD_TESTS=ON "$@" >/dev/null
  # shellcheck disable=SC2086
  cmake --build "$dir" -j "$jobs" ${targets:+--target $targets}
  echo "== $name tests"
  if ! ctest --test-dir "$dir" --output-on-failure -j "$jobs" --timeout 600 -E '_NOT_BUILT$'; then
    status=1
    # Listed again at the very end, where a CI log's tail shows it.
    local log="$dir/Testing/Temporary/LastTestsFailed.log"
    if [ -f "$log" ]; then
      while read -r line; do failed+=("$name: $line"); done <"$log"
    else
      failed+=("$name: ctest failed")
    fi
  fi
}

build_and_test release "" -DCMAKE_BUILD_TYPE=Release
build_and_test sanitize "" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKT_SANITIZE=ON
build_and_test tsan "platform_tests sockets_tests http_tests archive_tests" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKT_SANITIZE=thread

echo "== fuzz targets"
# fuzz.sh prints a line "fuzz TARGET: FAILED ..." for each target that fails.
fuzzlog=$(mktemp)
if ! "$root/scripts/fuzz.sh" --check "${KT_FUZZ_SECONDS:-30}" 2>&1 | tee "$fuzzlog"; then
  status=1
  mapfile -t bad < <(sed -n 's/^fuzz \([a-z0-9_]*\): FAILED.*/\1/p' "$fuzzlog")
  for target in "${bad[@]}"; do failed+=("fuzz: $target (see build/fuzz/logs/$target.log)"); done
  [ ${#bad[@]} -gt 0 ] || failed+=("fuzz: the targets could not be built")
fi
rm -f "$fuzzlog"

if [ $status -ne 0 ]; then
  echo "Some tests failed:" >&2
  printf '  %s\n' "${failed[@]}" >&2
fi
exit $status
