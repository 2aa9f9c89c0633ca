#!/usr/bin/env bash
# The launcher's whole job, on this machine: installs what is missing,
# builds, starts a demo update server on loopback with the files in demo/,
# runs the launcher against it (in its window when a display is there,
# headless otherwise), shows what landed in the work folder and what was
# started, runs it a second time to show that nothing is fetched again, and
# stops the server. Nothing outside a temporary folder is touched.
#
# Usage: scripts/demo.sh [--keep] [--signed]
#   --keep   leave the server running and keep the temporary folder, so that
#            a file can be changed on the server and the launcher run again
#            (the script says how).
#   --signed build a launcher that takes only releases signed with a demo
#            key (in build/demo-signed, where the key is kept), sign the demo
#            release with kt-sign, and after the two runs tamper with a file
#            on the server to show the launcher refusing it; then sign the
#            change and show it taken.
# KT_DEMO_LAUNCHER=PROGRAM runs that launcher instead of building one; with
# --signed, KT_DEMO_SIGNING_KEY=FILE is the private key it was built for and
# KT_DEMO_KT_SIGN=PROGRAM the kt-sign to sign with.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
keep="" signed=""
for arg in "$@"; do
  case "$arg" in
    --keep) keep=1 ;;
    --signed) signed=1 ;;
    *) echo "usage: $0 [--keep] [--signed]" >&2; exit 2 ;;
  esac
done
"$root/scripts/install-deps.sh" demo

say() { printf '\n\033[1m== %s\033[0m\n' "$*"; }

launcher=${KT_DEMO_LAUNCHER:-}
kt_sign=${KT_DEMO_KT_SIGN:-} key=${KT_DEMO_SIGNING_KEY:-}
if [ -n "$signed" ] && [ -z "$launcher" ]; then
  build="$root/build/demo-signed"
  key="$build/demo-signing-key.pem"
  kt_sign="$build/tools/kt-sign"
  say "Building kt-sign, and a launcher that takes only releases signed with the demo key"
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKT_BUILD_TESTS=OFF >/dev/null
  cmake --build "$build" -j "$(nproc)" --target kt-sign
  [ -f "$key" ] || "$kt_sign" keygen "$key" >/dev/null
  cmake -S "$root" -B "$build" -DKT_UPDATE_PUBLIC_KEY="$("$kt_sign" public-key "$key")" >/dev/null
  cmake --build "$build" -j "$(nproc)" --target ApplicationLauncher
  launcher="$build/launcher/ApplicationLauncher"
elif [ -n "$signed" ] && { [ -z "$kt_sign" ] || [ -z "$key" ]; }; then
  echo "$0: with KT_DEMO_LAUNCHER, --signed needs KT_DEMO_SIGNING_KEY and KT_DEMO_KT_SIGN" >&2
  exit 2
elif [ -z "$launcher" ]; then
  # A folder of its own without the tests: the demo needs no test libraries.
  build="$root/build/demo"
  say "Building the launcher"
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKT_BUILD_TESTS=OFF >/dev/null
  cmake --build "$build" -j "$(nproc)" --target ApplicationLauncher
  launcher="$build/launcher/ApplicationLauncher"
fi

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
manifest="$site/korvane-tessup/apps/update/download.ini"
sed -e "s|@JAVA_DOWNLOAD@|$java_download|" -e "s|@JAVA_EXECUTE@|$java_execute|" -e "s|@HOST@|$host|g" \
  "$root/demo/download.ini.in" > "$manifest"
# The administrator's step: the digest of every file, a serial, a signature.
sign_release() { "$kt_sign" manifest "$manifest" --key "$key" --files "$site/files"; }
[ -n "$signed" ] && sign_release

say "Starting the demo update server on http://$host/"
# A session of its own, so that with --keep it outlives this script.
setsid python3 -m http.server --bind 127.0.0.1 --directory "$site" "$port" > "$demo/server.log" 2>&1 < /dev/null &
server_pid=$!
for _ in $(seq 1 50); do
  python3 -c "import socket; socket.create_connection(('127.0.0.1', $port)).close()" 2>/dev/null && break
  sleep 0.1
done
echo "Manifest served as /korvane-tessup/apps/update/download.ini:"
sed 's/^/    /' "$manifest"
[ -n "$signed" ] && echo "and its signature, download.ini.sig: $(cat "$manifest.sig")"

# --- The launcher --------------------------------------------------------------
data="$demo/data" run="$demo/run"
mkdir -p "$run" && chmod 700 "$run"
work="$data/Korvane Tessup"

# One run of the launcher against the demo server, then the requests the
# server saw meanwhile: a script of its own, so that it can be run again
# after the demo when the server is kept.
printf 'export XDG_DATA_HOME=%q XDG_RUNTIME_DIR=%q KORVANE_UPDATE_HOST=%q\nlauncher=%q server_pid=%q\n' \
  "$data" "$run" "$host" "$launcher" "$server_pid" > "$demo/settings.sh"
cat > "$demo/run-launcher.sh" <<'EOF'
#!/usr/bin/env bash
demo=$(cd "$(dirname "$0")" && pwd)
. "$demo/settings.sh"
before=$(wc -l < "$demo/server.log")
[ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ] && echo "(a small window shows the progress)"
status=0
"$launcher" || status=$?
sleep 1  # the started programs run detached; give them a moment to speak
echo "Requests the update server saw:"
tail -n "+$((before + 1))" "$demo/server.log" | sed -n 's/.*"\([A-Z]* [^ ]*\) HTTP[^"]*" \([0-9]*\).*/    \1  -> \2/p'
echo "Exit status of the launcher: $status (0: every file is up to date or was updated)"
EOF
cat > "$demo/stop.sh" <<'EOF'
#!/usr/bin/env bash
# Stops the kept demo server and removes its folder.
demo=$(cd "$(dirname "$0")" && pwd)
. "$demo/settings.sh"
kill "$server_pid" 2>/dev/null
rm -rf "$demo"
echo "The demo server is stopped and $demo removed."
EOF
chmod +x "$demo/run-launcher.sh" "$demo/stop.sh"

say "First run: the launcher fetches the manifest and every file"
"$demo/run-launcher.sh"

say "What landed in the work folder ($work)"
(cd "$work" && find . -type f | sort | sed 's|^\./|    |')
echo "Recorded version of the CRM client (the server's whole Last-Modified line):"
sed 's/^/    /' "$work/Curr_crm-client_Version.ini"

say "Second run: nothing changed on the server, so only HEAD requests"
"$demo/run-launcher.sh"

if [ -n "$signed" ]; then
  say "Tampering: readme.txt changes on the server, but nobody signs the change"
  echo "A line slipped in by someone without the key." >> "$site/files/readme.txt"
  touch -d '+1 hour' "$site/files/readme.txt"
  "$demo/run-launcher.sh"
  echo "Why, as the log says:"
  grep 'refused' "$work/launcher.log" | sed 's/^/    /'
  echo "readme.txt in the work folder is still the signed one; its last line:"
  tail -n 1 "$work/readme.txt" | sed 's/^/    /'

  say "The administrator signs the change: now it is taken"
  sign_release
  touch -d '+2 hours' "$manifest"
  "$demo/run-launcher.sh"
  echo "readme.txt in the work folder now ends with the signed change:"
  tail -n 1 "$work/readme.txt" | sed 's/^/    /'
fi

say "The launcher's log ($work/launcher.log)"
sed 's/^/    /' "$work/launcher.log"

if [ -z "$keep" ]; then
  say "Done. The demo server is stopped and the temporary folder removed."
  exit 0
fi
trap - EXIT
say "Kept: the demo server still runs on http://$host/ (process $server_pid)"
cat <<EOF
The files it serves are in $site,
the launcher's work folder is $work.

Change a file on the server and run the launcher again; only that file is
fetched (the server's Last-Modified line is the file's time):

    echo "Changed on \$(date)" >> $site/files/readme.txt
    $demo/run-launcher.sh
EOF
[ -n "$signed" ] && cat <<EOF

This launcher takes only signed releases: such a change is refused until the
release is signed again (kt-sign fills in the new digest and raises the
serial; the manifest then has a new Last-Modified line):

    $kt_sign manifest $manifest --key $key --files $site/files
    $demo/run-launcher.sh
EOF
cat <<EOF

Stop the server and remove everything:

    $demo/stop.sh
EOF
