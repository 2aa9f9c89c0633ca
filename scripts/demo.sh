#!/usr/bin/env bash
# The launcher's whole job, on this machine: installs what is missing,
# builds, starts a demo update server on loopback with the files in demo/,
# runs the launcher against it (in its window when a display is there,
# headless otherwise), shows what landed in the work folder and what was
# started, runs it a second time to show that nothing is fetched again, and
# stops the server. Nothing outside a temporary folder is touched.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh" demo

say() { printf '\n\033[1m== %s\033[0m\n' "$*"; }

build="$root/build/release"
say "Building the launcher"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j "$(nproc)" --target ApplicationLauncher

demo=$(mktemp -d /tmp/korvane-demo-XXXXXX)
server_pid=""
cleanup() {
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null || true
  rm -rf "$demo"
}
trap cleanup EXIT

# --- The update server's content -------------------------------------------
site="$demo/site"
mkdir -p "$site/files" "$site/korvane-tessup/apps/update"
(cd "$root/demo" && zip -qr "$site/files/crm-client.zip" crm-client)
cp "$root/demo/readme.txt" "$site/files/"
java_download="" java_execute=""
if command -v javac >/dev/null && command -v jar >/dev/null && command -v java >/dev/null; then
  mkdir -p "$demo/java"
  javac -d "$demo/java" "$root/demo/java/Agent.java"
  (cd "$demo/java" && jar --create --file "$site/files/agent.jar" --main-class Agent Agent.class)
  java_download="agent=http://@HOST@/files/agent.jar"
  java_execute="agent=agent.jar"
fi

port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
host="127.0.0.1:$port"
sed -e "s|@JAVA_DOWNLOAD@|$java_download|" -e "s|@JAVA_EXECUTE@|$java_execute|" -e "s|@HOST@|$host|g" \
  "$root/demo/download.ini.in" > "$site/korvane-tessup/apps/update/download.ini"

say "Starting the demo update server on http://$host/"
python3 -m http.server --bind 127.0.0.1 --directory "$site" "$port" > "$demo/server.log" 2>&1 &
server_pid=$!
for _ in $(seq 1 50); do
  python3 -c "import socket; socket.create_connection(('127.0.0.1', $port)).close()" 2>/dev/null && break
  sleep 0.1
done
echo "Manifest served as /korvane-tessup/apps/update/download.ini:"
sed 's/^/    /' "$site/korvane-tessup/apps/update/download.ini"

# --- The launcher --------------------------------------------------------------
export XDG_DATA_HOME="$demo/data" XDG_RUNTIME_DIR="$demo/run" KORVANE_UPDATE_HOST="$host"
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
work="$XDG_DATA_HOME/Korvane Tessup"

# The requests logged since line $1 of the server's log.
requests() {
  tail -n "+$(($1 + 1))" "$demo/server.log" | sed -n 's/.*"\([A-Z]* [^ ]*\) HTTP[^"]*" \([0-9]*\).*/    \1  -> \2/p'
}

run_launcher() {
  local before
  before=$(wc -l < "$demo/server.log")
  if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
    echo "(a small window shows the progress)"
  fi
  "$build/launcher/ApplicationLauncher"
  sleep 1  # the started programs run detached; give them a moment to speak
  echo "Requests the update server saw:"
  requests "$before"
}

say "First run: the launcher fetches the manifest and every file"
run_launcher

say "What landed in the work folder ($work)"
(cd "$work" && find . -type f | sort | sed 's|^\./|    |')
echo "Recorded version of the CRM client (the server's whole Last-Modified line):"
sed 's/^/    /' "$work/Curr_crm-client_Version.ini"

say "Second run: nothing changed on the server, so only HEAD requests"
run_launcher

say "Done. The demo server is stopped and the temporary folder removed."
