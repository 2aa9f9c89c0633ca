#!/usr/bin/env bash
# Installs what is missing, builds the launcher and runs it once in a demo
# work folder, with a local manifest whose programs print a greeting.
# The window appears when a display is there; otherwise the launcher runs
# headless and prints its progress here.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh" demo

build="$root/build/release"
echo "== Building"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j "$(nproc)" --target ApplicationLauncher

demo=$(mktemp -d /tmp/korvane-demo-XXXXXX)
trap 'rm -rf "$demo"' EXIT
export XDG_DATA_HOME="$demo/data" XDG_RUNTIME_DIR="$demo/run"
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
work="$XDG_DATA_HOME/Korvane Tessup"
mkdir -p "$work"

# What the update server would have left: a manifest and a program it names.
cat > "$work/start-crm.sh" <<'SH'
#!/bin/sh
echo "crm client started in $PWD" > crm.log
SH
chmod +x "$work/start-crm.sh"
printf '[download]\n[execute]\ncrm=start-crm.sh\n' > "$work/download.ini"

echo "== Running the launcher (work folder: $work)"
# No update server runs in this demo: the manifest check fails quietly and
# the local manifest is used as it is.
KORVANE_UPDATE_HOST="${KORVANE_UPDATE_HOST:-127.0.0.1:9}" "$build/launcher/ApplicationLauncher"

for _ in $(seq 1 50); do [ -s "$work/crm.log" ] && break; sleep 0.1; done
echo "== Started at exit"
cat "$work/crm.log" 2>/dev/null || echo "(nothing was started)"
