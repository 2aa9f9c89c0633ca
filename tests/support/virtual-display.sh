#!/bin/sh
# Usage: virtual-display.sh COMMAND [ARG...]
# Runs COMMAND on a private virtual display (800x600, 24 bits) and stops the
# display afterwards; exits with COMMAND's status, or 125 when no display
# came up. The X server picks a free display number itself (-displayfd),
# so runs started at the same moment never contend for one, as they do
# when each probes for a free number first and then starts a server on it.
# -noreset: by default the server resets whenever its last client leaves,
# and a client that connects meanwhile is refused. Each xdotool call that
# polls for a window is such a client, so a program starting beside it
# could miss the display and run without one.
set -u
dir=$(mktemp -d "${TMPDIR:-/tmp}/kt-display-XXXXXX") || exit 125
Xvfb -displayfd 3 -screen 0 800x600x24 -nolisten tcp -noreset 3>"$dir/display" 2>"$dir/log" &
server=$!
stop() {
  kill "$server" 2>/dev/null
  wait "$server" 2>/dev/null
  rm -rf "$dir"
}
trap stop EXIT
trap 'exit 130' INT TERM
# The number is written once the server accepts connections.
for _ in $(seq 1 600); do
  [ -s "$dir/display" ] && break
  kill -0 "$server" 2>/dev/null || break
  sleep 0.05
done
if ! [ -s "$dir/display" ]; then
  echo "virtual-display.sh: the X server did not start" >&2
  cat "$dir/log" >&2
  exit 125
fi
DISPLAY=":$(cat "$dir/display")" "$@"
