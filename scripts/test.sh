#!/usr/bin/env bash
# Installs what is missing, builds a release and a sanitizer build, and runs
# every test in both. Exits non-zero on any failure.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh" test

jobs=$(nproc)
status=0

build_and_test() {
  local name=$1; shift
  local dir="$root/build/$name"
  echo "== $name build"
  cmake -S "$root" -B "$dir" -G Ninja "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
  echo "== $name tests"
  ctest --test-dir "$dir" --output-on-failure -j "$jobs" --timeout 600 || status=1
}

build_and_test release -DCMAKE_BUILD_TYPE=Release
build_and_test sanitize -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKT_SANITIZE=ON

if [ $status -ne 0 ]; then
  echo "Some tests failed." >&2
fi
exit $status
